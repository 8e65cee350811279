#!/usr/bin/python3
"""The dialog as a screen reader sees it, through AT-SPI: every control's name
and role, the port list's entries with their descriptions, the About box and
the help, and the parts of its message boxes, including the question asked
when it is closed during a download. The controls are worked through their
own accessible actions, the keys sent to the dialog's window.

  accessibility_tree.py BACKUP WINDOW-ID

The program runs already, with accessibility on, COM1 a silent simulator and
BACKUP the file name the dialog starts with (holding a file that is not a
whole backup); WINDOW-ID is the dialog's X window, for the keys sent to it.
"""
import subprocess
import sys
import time

import pyatspi

BACKUP, WINDOW = sys.argv[1], sys.argv[2]
CAPTION = "k4950-pc-config"  # the application name that captions its boxes


def fail(message):
    sys.exit(f"FAIL: {message}")


def within(seconds, look, what):
    """Polls `look` until it gives something, for up to `seconds`."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            found = look()
        except Exception:  # an object that went away while it was looked at
            found = None
        if found:
            return found
        if time.monotonic() > deadline:
            fail(f"no {what} within {seconds} s")
        time.sleep(0.05)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is not None and app.name == "k4950-pc-config":
            return app
    return None


def window(name, role):
    app = application()
    if app is None:
        return None
    for index in range(app.childCount):
        child = app.getChildAtIndex(index)
        if child is not None and child.name == name and child.getRoleName() == role:
            return child
    return None


def children(accessible):
    return [accessible.getChildAtIndex(i) for i in range(accessible.childCount)]


def targets(accessible, relation):
    for found in accessible.getRelationSet():
        if found.getRelationType() == relation:
            return [found.getTarget(i).name for i in range(found.getNTargets())]
    return []


def act(accessible, action):
    actions = accessible.queryAction()
    names = [actions.getName(i) for i in range(actions.nActions)]
    if action not in names:
        fail(f"{accessible.name!r} offers {names}, not {action}")
    actions.doAction(names.index(action))


def expect_children(parent, expected, what):
    """Each child's (role, name), in any order: no control unnamed, none
    missing, none more."""
    got = sorted((c.getRoleName(), c.name) for c in children(parent))
    if got != sorted(expected):
        fail(f"{what} holds {got}, not {sorted(expected)}")
    for child in children(parent):
        if not child.name:
            fail(f"a {child.getRoleName()} in {what} has no name")


def child(parent, role, name):
    for candidate in children(parent):
        if candidate.getRoleName() == role and candidate.name == name:
            return candidate
    fail(f"no {role} {name!r} in {parent.name!r}")


def expect_box(box, texts, answers):
    """A message box: its icon named, its texts, and its row of answers."""
    expect_children(
        box,
        [("image", "Warning"), ("panel", "Answers")] + [("label", t) for t in texts],
        f"the box {box.name!r}",
    )
    # Top to bottom: the program's own text first, the reason under it.
    labels = [c for c in children(box) if c.getRoleName() == "label"]
    tops = {c.name: c.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).y for c in labels}
    if [t for t in sorted(tops, key=tops.get)] != texts:
        fail(f"the box {box.name!r} shows its texts in the order {sorted(tops, key=tops.get)}")
    expect_children(child(box, "panel", "Answers"), [("push button", a) for a in answers],
                    f"the answers of {box.name!r}")


def child_text(box):
    """The text of the box's one label."""
    return "".join(c.name for c in children(box) if c.getRoleName() == "label")


def press_in(box, answer):
    act(child(child(box, "panel", "Answers"), "push button", answer), "Press")


def key(name):
    """A key for the dialog, which has the focus first (there is no window
    manager to give it back when a box closes)."""
    subprocess.run(["xdotool", "windowfocus", "--sync", WINDOW], check=False)
    subprocess.run(["xdotool", "key", "--window", WINDOW, name], check=True)


# The dialog, every control named and of its kind.
dialog = within(20, lambda: window("K4950 PC Configuration Backup", "dialog"), "main dialog")
expect_children(
    dialog,
    [
        ("combo box", "Port"),
        ("panel", "Configuration File"),
        ("text", "Configuration File"),
        ("push button", "Save as..."),
        ("label", "Progress:"),
        ("label", "Progress"),
        ("panel", "Options"),
        ("radio button", "Upload Config."),
        ("radio button", "Download Config."),
        ("push button", "Upload File"),
        ("push button", "Stop"),
    ],
    "the dialog",
)
progress = child(dialog, "label", "Progress")
if targets(progress, pyatspi.RELATION_LABELLED_BY) != ["Progress:"]:
    fail("the progress line is not labelled by 'Progress:'")

# The port list: named "Port", its list too, an entry for each port that
# reads as the opened list shows it, with its tooltip as its description.
port = child(dialog, "combo box", "Port")
(entries,) = children(port)
if (entries.getRoleName(), entries.name, entries.childCount) != ("list", "Port", 256):
    fail(f"the port list's list is a {entries.getRoleName()} {entries.name!r} of {entries.childCount}")
act(port, "ShowMenu")
first = within(10, lambda: entries.getChildAtIndex(0) if entries.getChildAtIndex(0).description else None,
               "description of COM1")
if not first.name.startswith("COM1 simulator (pts/") or not first.description.endswith(" (registered)"):
    fail(f"COM1 reads {first.name!r}, described {first.description!r}")
last = entries.getChildAtIndex(255)
if (last.getRoleName(), last.name, last.description) != (
        "list item", "COM256", "COM256 designates no serial device"):
    fail(f"COM256 is a {last.getRoleName()} {last.name!r}, described {last.description!r}")
act(port, "ShowMenu")
print("the dialog's controls and the port list: named")

# The About box, from the dialog's own menu (Shift+F10, then Return), and
# the help (F1): named control by control.
key("shift+F10")
key("Return")
about = within(10, lambda: window("About K4950 PC Config", "dialog"), "About box")
expect_children(
    about,
    [
        ("image", "Tarn logo"),
        ("label", "Tarn K4950 PC Config Version 1.1"),
        ("label", "Copyright (C) 2026"),
        ("label", "Part No. 4950-0117"),
        ("push button", "OK"),
    ],
    "the About box",
)
act(child(about, "push button", "OK"), "Press")
within(10, lambda: window("About K4950 PC Config", "dialog") is None, "About box closed")
key("F1")
help_box = within(10, lambda: window("K4950 PC Config Help", "alert"), "help")
roles = sorted(c.getRoleName() for c in children(help_box))
if roles != ["image", "label", "panel"] or not all(c.name for c in children(help_box)):
    fail(f"the help holds {[(c.getRoleName(), c.name[:40]) for c in children(help_box)]}")
if child(help_box, "image", "Information") is None or "Shift+F10" not in child_text(help_box):
    fail("the help does not say where the About box is")
press_in(help_box, "OK")
within(10, lambda: window("K4950 PC Config Help", "alert") is None, "help closed")
print("the About box and the help: named")

# A download of a file that is not a whole backup: the reminder, then the
# refusal with its reason under it.
act(child(dialog, "radio button", "Download Config."), "Toggle")
start = within(5, lambda: child(dialog, "push button", "Download File"), "Download File button")
act(start, "Press")
reminder = within(10, lambda: window("Check K4950 Mode", "alert"), "reminder")
reminder_text = [c.name for c in children(reminder) if c.getRoleName() == "label"]
expect_box(reminder, reminder_text, ["OK"])
press_in(reminder, "OK")
refused = within(10, lambda: window(CAPTION, "alert"), "refusal")
expect_box(
    refused,
    [
        "File is not a complete configuration backup.\nPlease verify filename is correct.",
        "The file ends in 2 '#' instead of the end marker \"####\": it is not all of a backup.",
    ],
    ["OK"],
)
press_in(refused, "OK")
within(10, lambda: window(CAPTION, "alert") is None, "refusal closed")
print("the reminder and the refusal: named, the reason under the text")

# A whole backup now; the silent instrument keeps the download synchronising.
with open(BACKUP, "wb") as backup:
    backup.write(b"configuration####")
act(start, "Press")
reminder = within(10, lambda: window("Check K4950 Mode", "alert"), "reminder")
press_in(reminder, "OK")
within(10, lambda: progress.name.startswith("Synchronising"), "synchronisation")
question_texts = [
    "A download is running. Stopping it now leaves the instrument with only part of a "
    "configuration, until a whole backup is downloaded into it.",
    "Stop the download and close?",
]
key("Escape")
question = within(10, lambda: window(CAPTION, "alert"), "question")
expect_box(question, question_texts, ["Stop", "Go On"])
press_in(question, "Go On")
within(10, lambda: window(CAPTION, "alert") is None, "question closed")
if not progress.name.startswith("Synchronising"):
    fail(f"after Go On the progress reads {progress.name!r}")
key("Escape")
question = within(10, lambda: window(CAPTION, "alert"), "question, asked again")
press_in(question, "Stop")
print("the question: named; Go On goes on, Stop ends the program")
