"""Follows one mix through AT-SPI, as a screen reader such as Orca does.

Finds the splash and the main window as frames named for the program, presses
"Load Sample/Example MP3 Files", answers its box, presses "Start Mixing", types
the output's path into the Save dialog, and listens to the progress bar until
"Done." shows. Prints what it heard; exits non-zero when something a reader
needs was missing.

Usage: screen-reader.py OUTPUT.mp3 READY_FILE

READY_FILE is made once it listens: a program started after that announces
every event to it. Qt learns which events a reader listens to when its bridge
starts and from the registry's signals after; a reader that registers while
the program starts may not be told of some events at all.
"""
import sys
import time

import pyatspi
from gi.repository import GLib

TITLE = "Duetwave"
STAGE_NAMES = [
    "Converting sample1.mp3 Step 1",
    "Converting sample2.mp3 Step 2",
    "Merging.. Step 1",
    "Merging.. Step 2",
]
REST_NAME = "Progress Bar"

output = sys.argv[1]
heard = []  # ("name", text) or ("value", number), in the order the events came
problems = []


def on_bar_event(event):
    try:
        if event.source.getRole() != pyatspi.ROLE_PROGRESS_BAR:
            return
    except Exception:  # the file dialog's rows come and go
        return
    try:
        # Qt sends the changed object, not the new text or value: a reader
        # asks for them, as this one does.
        if event.type.endswith("accessible-name"):
            heard.append(("name", event.source.name))
        else:
            heard.append(("value", event.source.queryValue().currentValue))
    except Exception as error:
        problems.append(f"an event that could not be read: {error}")


def pump(seconds):
    context = GLib.MainContext.default()
    end = time.time() + seconds
    while time.time() < end:
        while context.pending():
            context.iteration(False)
        time.sleep(0.02)


def wait_for(what, find, seconds=30):
    end = time.time() + seconds
    while time.time() < end:
        found = find()
        if found:
            return found
        pump(0.1)
    sys.exit(f"screen-reader: no {what} after {seconds} s; heard {heard}; windows "
             f"{[(w.getRoleName(), w.name) for w in windows()]}")


def program():
    for application in pyatspi.Registry.getDesktop(0):
        if application is not None and application.name == TITLE:
            return application
    return None


def windows():
    """The program's top-level windows on the screen."""
    application = program()
    if not application:
        return []
    return [w for w in application
            if w is not None and w.getState().contains(pyatspi.STATE_SHOWING)]


def descendant(root, role, name=None):
    return pyatspi.findDescendant(
        root, lambda a: a.getRole() == role and (name is None or a.name == name), True)


def window_holding(role, name):
    for window in windows():
        if descendant(window, role, name):
            return window
    return None


def press(root, name):
    button = wait_for(f'button "{name}"',
                      lambda: descendant(root, pyatspi.ROLE_PUSH_BUTTON, name))
    button.queryAction().doAction(0)


def expect_frame(window, what):
    if window.getRole() != pyatspi.ROLE_FRAME or window.name != TITLE:
        problems.append(f"the {what} is a {window.getRoleName()} named {window.name!r}, "
                        f"not a frame named {TITLE!r}")


pyatspi.Registry.registerEventListener(
    on_bar_event, "object:property-change:accessible-name",
    "object:property-change:accessible-value", "object:value-changed")
with open(sys.argv[2], "w", encoding="utf-8"):
    pass

splash = wait_for("splash window",
                  lambda: window_holding(pyatspi.ROLE_CHECK_BOX, "Hide this at next startup"))
expect_frame(splash, "splash window")
# Start-up is over once the splash has gone and the main window shows.
main = wait_for("main window", lambda: None if window_holding(
    pyatspi.ROLE_CHECK_BOX, "Hide this at next startup") else window_holding(
        pyatspi.ROLE_PUSH_BUTTON, "Start Mixing"))
expect_frame(main, "main window")

bar = wait_for("progress bar", lambda: descendant(main, pyatspi.ROLE_PROGRESS_BAR))
value = bar.queryValue()
rest = (bar.name, value.currentValue, value.minimumValue, value.maximumValue)
if rest != (REST_NAME, 0, 0, 100):
    problems.append(f"the bar at rest is {rest}, not ({REST_NAME!r}, 0, 0, 100)")

press(main, "Load Sample/Example MP3 Files")
box = wait_for("sample box", lambda: next(
    (w for w in windows() if w.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT)), None))
press(box, "OK")
wait_for("sample box to close", lambda: not any(
    w.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT) for w in windows()), 10)

press(main, "Start Mixing")
save = wait_for("Save dialog", lambda: next(
    (w for w in windows() if w.getRole() == pyatspi.ROLE_DIALOG
     and w.name == "Create New MP3 and Save As.."), None))
name_box = wait_for("file name box", lambda: pyatspi.findDescendant(
    save, lambda a: a.getRole() == pyatspi.ROLE_TEXT
    and a.getState().contains(pyatspi.STATE_FOCUSED), True))
name_box.queryEditableText().setTextContents(output)
press(save, "Save")
done = wait_for('"Done." box', lambda: next(
    (w for w in windows() if w.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT)
     and descendant(w, pyatspi.ROLE_LABEL, "Done.")), None), 120)
pump(1.0)

# The job sets the text five times and the value at least three times:
# full while each input decodes, empty, rising with the merge, empty again.
kinds = "".join("N" if kind == "name" else "V" for kind, _ in heard)
compressed = kinds.replace("VV", "V")
while "VV" in compressed:
    compressed = compressed.replace("VV", "V")
if compressed != "NVNVNVNVN":
    problems.append(f"the bar's announcements came as {kinds}, not as name, value, name, "
                    "value, name, the merge's values, name, value, name")
names = [text for kind, text in heard if kind == "name"]
if not names or names[-1] != REST_NAME or any(n not in STAGE_NAMES + [REST_NAME] for n in names):
    problems.append(f"the bar was named {names}")
values = [number for kind, number in heard if kind == "value"]
if not values or values[-1] != 0 or any(v < 0 or v > 100 for v in values):
    problems.append(f"the bar's values were {values}")
press(done, "OK")

shown = []
for kind, said in heard:
    if shown and shown[-1][0] == (kind, said):
        shown[-1][1] += 1
    else:
        shown.append([(kind, said), 1])
for (kind, said), times in shown:
    print(f"  {kind}: {said}" + (f" ({times} times)" if times > 1 else ""))
if problems:
    for problem in problems:
        print(f"screen-reader: {problem}", file=sys.stderr)
    sys.exit(1)
print(f"screen-reader: two frames named {TITLE!r}; the bar announced {len(names)} texts "
      f"and {len(values)} values during the mix")
