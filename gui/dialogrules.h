// How the window's file dialogs behave on this desktop: their filter in Qt's
// terms, and the folder they open in.
#pragma once

#include <QList>
#include <QString>

namespace duetwave {

// "MP3 Files (*.mp3)|*.mp3" becomes the Qt filter "MP3 Files (*.mp3)". A
// description that does not show its pattern gets it appended in brackets.
// Entries are separated by ";;".
QString qtNameFilter(const QString& barFilter);

// The same filter with each entry's patterns matching any letter case, for
// desktop dialogs whose patterns are case-sensitive: "MP3 Files (*.mp3)"
// becomes "MP3 Files (*.mp3) (*.[mM][pP]3)". Qt's dialogs take the last
// brackets as the patterns; with their filter details hidden they show the
// rest, the entry as it was.
QString caseBlindNameFilter(const QString& qtFilter);

// One entry of a filter as Windows' own dialogs take it: the description as
// shown, and its patterns separated by ';' ("*.mp3;*.wav"). Windows matches
// them without regard to letter case by itself.
struct WindowsFilterEntry {
    QString description;
    QString patterns;
};

// "MP3 Files (*.mp3)" becomes {"MP3 Files (*.mp3)", "*.mp3"}; the patterns are
// those of each entry's last brackets, an entry without brackets is its own
// pattern.
QList<WindowsFilterEntry> windowsFilterEntries(const QString& qtFilter);

// Where a file dialog opens: the folder of pathInBox (or the folder it names)
// when that is an absolute path to a folder that exists, else lastChosenFolder
// when it exists, else the user's Music folder, else home. The program folder
// is never offered: start-up makes it the current folder, and it is no place
// for the user's files.
QString dialogStartFolder(const QString& pathInBox, const QString& lastChosenFolder,
                          const QString& programFolder);

// The folder of a path the user chose in a dialog, to remember for the next
// one; empty for a folder that does not exist or lies in the program folder,
// where a mix cannot be saved.
QString folderToRemember(const QString& chosenPath, const QString& programFolder);

}  // namespace duetwave
