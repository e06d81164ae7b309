/*
 * Extends a line edit in two ways. Dropping a file from a file manager fills in its local path. An
 * Alt+letter press that reaches the box is passed on rather than typed.
 */
#include "gui/pathbox.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>

namespace duetwave {
namespace {

// Returns the first local-file URL in the drag data, with native separators. Remote URLs are
// skipped, and no data or no local file gives an empty string.
QString localFileOf(const QMimeData* mime) {
    if (mime == nullptr || !mime->hasUrls()) {
        return {};
    }
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile()) {
            return QDir::toNativeSeparators(url.toLocalFile());
        }
    }
    return {};
}

}  // namespace

PathBox::PathBox(QWidget* parent) : QLineEdit(parent) {}

void PathBox::keyPressEvent(QKeyEvent* event) {
    // A shortcut never gets here; Ctrl+Alt is AltGr on some keyboards.
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if ((modifiers & Qt::AltModifier) && !(modifiers & Qt::ControlModifier) &&
        !event->text().isEmpty() && event->text().at(0).isPrint()) {
        // Ignoring the event lets it travel on to the parent widget instead of inserting the
        // letter.
        event->ignore();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void PathBox::dragEnterEvent(QDragEnterEvent* event) {
    // Only drags carrying a local file are accepted here; any other drag gets the line edit's
    // usual handling.
    if (!localFileOf(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
        return;
    }
    QLineEdit::dragEnterEvent(event);
}

void PathBox::dragMoveEvent(QDragMoveEvent* event) {
    if (!localFileOf(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
        return;
    }
    QLineEdit::dragMoveEvent(event);
}

void PathBox::dropEvent(QDropEvent* event) {
    const QString path = localFileOf(event->mimeData());
    if (path.isEmpty()) {
        QLineEdit::dropEvent(event);
        return;
    }
    setText(path);
    event->acceptProposedAction();
}

}  // namespace duetwave
