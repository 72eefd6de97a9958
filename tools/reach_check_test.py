#!/usr/bin/env python3
"""tools/reach check refuses the rows that name what is not there, and passes a true one.

  reach_check_test.py BUILD

Runs the check over tools/testdata/reach_wrong_rows.tsv against the linked program of
BUILD and fails unless each wrong row gets its own refusal and the true row none.
"""
import os, subprocess, sys

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, 'testdata', 'reach_wrong_rows.tsv')

# The fault each row must get (a part of its message); None: the row must pass.
EXPECTED = {
    'A true row': None,
    'A file that is no source': [
        # The camera capture helper's `main` counts as the program's too.
        'main is not defined in the row\'s files (it is defined in entry/main.cpp, '
        'media/live/camera/camera_capture_main.cpp)',
        'file README.md is no source of the program'],
    'A function of another file': [
        'LiveInputSource::parse_uri is not defined in the row\'s files (it is defined in '
        'core/app/live_input.cpp)'],
    'A bare name several functions share': ['is a bare name that '],
    'A type name': ['UiYuvFrameSource names a type'],
}

def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    run = subprocess.run([sys.executable, os.path.join(HERE, 'reach'), 'check', argv[1], TABLE],
                         capture_output=True, text=True)
    out = run.stdout + run.stderr
    failures = []
    if run.returncode != 1:
        failures.append(f'the check ended with {run.returncode}, not 1 (refused rows)')
    for title, parts in EXPECTED.items():
        said = [l for l in out.splitlines() if f'row "{title}"' in l]
        if parts is None:
            if said:
                failures.append(f'the true row was refused: {said}')
            continue
        for part in parts:
            if not any(part in l for l in said):
                failures.append(f'row "{title}" was not refused with "{part}"; it got {said}')
    for f in failures:
        print(f)
    if failures:
        print('--- the check said:\n' + out)
        return 1
    print(f'{len(EXPECTED) - 1} wrong rows refused, the true row passed')
    return 0

if __name__ == '__main__':
    sys.exit(main(sys.argv))
