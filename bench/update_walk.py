#!/usr/bin/env python3
"""The walk of one update through the project's code, stepped line by line under gdb.

    bench/update_walk.py build/bench/update_work DEMO.json key|tick-midi|tick-osc [--trace]
        [--save FILE] [--load FILE] [--within PREFIX]

Runs `update_work ... 1 walk` under gdb, steps every source line between
vantrel_walk_begin and vantrel_walk_end (other threads stopped while it steps),
and keeps the project's own .cpp files it passes, in order. It prints:

  lines      the lines stepped in the project's .cpp files;
  crossings  the times the walk went on in another .cpp file than the last;
  rooms      the folders (ui/keyboard, ui/shell, core/app, ...) in the order first
             entered;
  returns    the times the walk came back into a folder it had left before.

--save keeps the stepped files and lines, --load counts a kept walk again
without gdb, and --within PREFIX counts only the files under PREFIX (ui/, say:
the control window's own rooms).

Headers are not counted (a template or inline function there belongs to whoever
includes it), nor the standard library.
"""
import os
import subprocess
import sys
import tempfile

GDB_SCRIPT = r'''
import gdb, os
root = os.environ["WALK_ROOT"]
out = open(os.environ["WALK_OUT"], "w")
gdb.execute("set pagination off")
gdb.execute("set confirm off")
gdb.execute("set print thread-events off")
gdb.execute("set step-mode off")
# The C library's own code holds nothing of the walk.
for pattern in ("*/sysdeps/*", "./string/*", "./malloc/*", "./nptl/*", "*/libio/*"):
    gdb.execute("skip -gfi " + pattern)
gdb.execute("break vantrel_walk_begin")
gdb.execute("break vantrel_walk_end")
gdb.execute("run", to_string=True)
gdb.execute("set scheduler-locking step")
gdb.execute("finish", to_string=True)
steps = 0
while True:
    try:
        gdb.execute("step", to_string=True)
    except gdb.error as e:
        out.write("#error %s\n" % str(e).replace("\n", " "))
        # A frame without line bounds: out of it, and on.
        try:
            gdb.execute("finish", to_string=True)
        except gdb.error:
            break
    steps += 1
    frame = gdb.selected_frame()
    if frame.name() == "vantrel_walk_end":
        break
    sal = frame.find_sal()
    if sal.symtab is None:
        continue
    # Objects from a shared compiler cache name their sources relative to
    # whichever checkout built them first: read the path from the tree's top.
    name = sal.symtab.filename
    if name.startswith(root):
        name = os.path.relpath(name, root)
    elif name.startswith("../"):
        name = name[3:]
    else:
        continue
    out.write("%s:%d\n" % (name, sal.line))
out.close()
gdb.execute("kill")
gdb.execute("quit")
'''


def room(path):
    return os.path.dirname(path)


def main():
    argv = sys.argv[1:]
    trace = "--trace" in argv
    options = {}
    for name in ("--save", "--load", "--within"):
        if name in argv:
            at = argv.index(name)
            options[name] = argv[at + 1]
            del argv[at:at + 2]
    args = [a for a in argv if a != "--trace"]
    if "--load" in options:
        with open(options["--load"]) as f:
            report(f.read().split("\n"), trace, options.get("--within", ""))
        return
    binary, template, scenario = args[0], args[1], args[2]
    root = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, "walk.py")
        lines_out = os.path.join(tmp, "lines")
        with open(script, "w") as f:
            f.write(GDB_SCRIPT)
        env = dict(os.environ, WALK_ROOT=root + "/", WALK_OUT=lines_out)
        subprocess.run(["gdb", "-nx", "-batch", "-x", script, "--args", binary, template,
                        scenario, "1", "walk"], env=env, check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(lines_out) as f:
            lines = f.read().split("\n")
    if "--save" in options:
        with open(options["--save"], "w") as f:
            f.write("\n".join(lines))
    report(lines, trace, options.get("--within", ""))


def report(lines, trace, within):
    stops = []
    for line in lines:
        if line.startswith("#"):
            if trace:
                print(line.rstrip())
            continue
        if line.strip():
            stops.append(line.rstrip("\n").rsplit(":", 1))
    files = [path for path, _ in stops
             if path.endswith((".cpp", ".cc")) and path.startswith(within)]
    crossings = 0
    rooms, left, returns = [], set(), 0
    last_file = last_room = None
    for path in files:
        if last_file is not None and path != last_file:
            crossings += 1
            if trace:
                print("  ", path)
        r = room(path)
        if r != last_room:
            if last_room is not None:
                left.add(last_room)
            if r in left:
                returns += 1
            if r not in rooms:
                rooms.append(r)
        last_file, last_room = path, r
    print("lines", len(files))
    print("crossings", crossings)
    print("rooms", len(rooms), " ".join(rooms))
    print("returns", returns)


if __name__ == "__main__":
    main()
