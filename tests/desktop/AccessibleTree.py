"""Mintrova's controls as a screen reader finds them over AT-SPI: every control and picture has a
name, without stray blanks; every mark is tied to the field or tab it stands for, and the mark
and the field say what is wrong. Runs Mintrova, answers its notice with xdotool, and walks the
accessible tree of the main window and of the about box.

    AccessibleTree.py MINTROVA
"""
import subprocess
import sys
import time

import pyatspi

NAMED_ROLES = {
    "push button", "check box", "text", "password text", "combo box", "page tab", "image",
    "list item", "dialog", "spin button", "toggle button",
}


def application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "Mintrova":
            return app
    return None


def wait_for(find, what, seconds=20):
    for _ in range(seconds * 10):
        found = find()
        if found is not None:
            return found
        time.sleep(0.1)
    raise SystemExit(f"FAILED: {what} never appeared")


def walk(node):
    yield node
    for child in node:
        if child is not None:
            yield from walk(child)


def window(title):
    app = application()
    return next((w for w in app if w is not None and w.name == title), None) if app else None


def labelled_targets(node):
    targets = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABEL_FOR:
            targets += [relation.getTarget(i) for i in range(relation.getNTargets())]
    return targets


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def describe(node):
    return f"[{node.getRoleName()}] {node.name!r} ({node.description!r})"


def name_problems(root):
    problems = []
    for node in walk(root):
        if node.getRoleName() not in NAMED_ROLES:
            continue
        if not node.name:
            problems.append(f"no name: {describe(node)} in {describe(node.parent)}")
        elif node.name != node.name.strip():
            problems.append(f"blanks around the name: {describe(node)}")
    return problems


def mark_problems(root):
    problems = []
    for node in walk(root):
        if node.getRoleName() != "image" or not node.name.endswith((": error", ": complete")):
            continue
        targets = labelled_targets(node)
        if not targets:
            problems.append(f"mark tied to nothing: {describe(node)}")
            continue
        subject = node.name.rsplit(":", 1)[0]
        if subject.endswith(" page"):
            if targets[0].getRoleName() != "page tab list":
                problems.append(f"tab mark tied to {describe(targets[0])}: {describe(node)}")
        elif subject not in ("PKCS#12 file", "Reader") and targets[0].name != subject:
            problems.append(f"mark tied to {describe(targets[0])}: {describe(node)}")
        if node.name.endswith(": error") and showing(node) and not node.description:
            problems.append(f"shown mark without what is wrong: {describe(node)}")
    return problems


def field_problems(root, field):
    """The shown field says what is wrong with it, as its shown mark does."""
    fields = [n for n in walk(root) if n.name == field and n.getRoleName() == "text" and showing(n)]
    marks = [n for n in walk(root) if n.name == field + ": error" and showing(n)]
    if not fields or not marks:
        return [f"{field}: field or mark not shown ({len(fields)}, {len(marks)})"]
    if not fields[0].description or fields[0].description != marks[0].description:
        return [f"{field}: field says {fields[0].description!r}, mark {marks[0].description!r}"]
    return []


def main():
    program = subprocess.Popen([sys.argv[1]])
    try:
        wait_for(lambda: window("Mintrova"), "the usage notice")
        time.sleep(1)
        subprocess.run(["xdotool", "key", "Return"], check=True)
        main_window = wait_for(lambda: window("Zentaro Token Personalization Utility"), "the window")
        time.sleep(3)
        # The Identity Key page of the identity token in slot 1, with no key file chosen yet.
        subprocess.run(["xdotool", "key", "ctrl+Tab"], check=True)
        time.sleep(1)
        problems = name_problems(main_window) + mark_problems(main_window)
        problems += field_problems(main_window, "File Name")
        for node in walk(main_window):
            if node.name in ("Token Serial #", "Token Label") and node.getRoleName() == "text":
                value = node.queryText().getText(0, -1)
                if not value or value != value.strip():
                    problems.append(f"{node.name} reads {value!r}")
        about = next(n for n in walk(main_window) if n.name == "About" and n.getRoleName() == "push button")
        about.queryAction().doAction(0)
        about_box = wait_for(lambda: window("About Mintrova"), "the about box")
        time.sleep(1)
        problems += name_problems(about_box)
        version = [n for n in walk(about_box) if n.getRoleName() == "text"]
        if [n.name for n in version] != ["Mintrova Version"]:
            problems.append(f"the version field is named {[n.name for n in version]}")
        if problems:
            for node in (main_window, about_box):
                for each in walk(node):
                    print(describe(each))
            print("FAILED:\n  " + "\n  ".join(problems))
            return 1
        print("passed")
        return 0
    finally:
        program.terminate()
        program.wait(10)


if __name__ == "__main__":
    sys.exit(main())
