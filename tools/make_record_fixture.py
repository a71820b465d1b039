#!/usr/bin/env python3
"""Makes a practice folder's record of three weeks of daily practice, for the
picture of taprix-stats' page in doc/ and as a fixture: TAPRIX.CSV in the
form taprix writes it, and TAPRIX.NIG and TAPRIX.CHK. Deterministic (a fixed
seed): the same folder every time.

    python3 tools/make_record_fixture.py FOLDER
"""
import datetime
import random
import struct
import sys
from pathlib import Path

HEADER = ("time,drill,mode,size,framing,retry,file,line,cpm,tone_hz,text,characters,sound_ms,speed,repeat,"
          "stopped,paused,end,item_ms,answer,right,answer_ms")
ZONE = datetime.timezone(datetime.timedelta(hours=9))
LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
# What a learner mistakes for what: each pair of codes is one element apart.
CONFUSED = {"E": "I", "I": "S", "S": "H", "H": "5", "U": "V", "V": "U", "D": "B", "B": "6", "K": "R",
            "R": "K", "G": "W", "W": "G", "Y": "Q", "Q": "Y", "P": "J", "F": "L", "L": "F", "C": "K",
            "X": "P", "Z": "Q", "O": "M", "M": "O", "N": "A", "A": "N", "T": "M", "J": "P"}
# A code's units: 2 before each character, 2 a dot, 4 a dash.
CODES = {"A": ".-", "B": "-...", "C": "-.-.", "D": "-..", "E": ".", "F": "..-.", "G": "--.", "H": "....",
         "I": "..", "J": ".---", "K": "-.-", "L": ".-..", "M": "--", "N": "-.", "O": "---", "P": ".--.",
         "Q": "--.-", "R": ".-.", "S": "...", "T": "-", "U": "..-", "V": "...-", "W": ".--", "X": "-..-",
         "Y": "-.--", "Z": "--..", "0": "-----", "1": ".----", "2": "..---", "3": "...--", "4": "....-",
         "5": ".....", "6": "-....", "7": "--...", "8": "---..", "9": "----.", "?": "..--..", "/": "-..-."}
TEXTS = ["CQ CQ DE JA1ZZZ K", "JA1ZZZ DE JH2YYY GM UR RST 599", "TNX FER QSO 73", "QTH TOKYO NAME TARO"]


def units(text):
    return sum(6 if c == " " else 2 + sum(2 if e == "." else 4 for e in CODES[c]) for c in text)


def stamp(moment):
    text = moment.isoformat(timespec="milliseconds")
    return text


def field(value):
    value = str(value)
    if any(c in value for c in ',"\r\n') or value[:1] == " " or value[-1:] == " ":
        return '"' + value.replace('"', '""') + '"'
    return value


def line(moment, drill, mode="", size="", framing="", retry="", file="", line_number="", cpm=75, tone=800,
         text="", characters="", sound_ms="", speed="", repeat=0, stopped="n", paused="n", end="next",
         item_ms="", answer="", right="", answer_ms=""):
    values = [stamp(moment), drill, mode, size, framing, retry, file, line_number, cpm, tone, text, characters,
              sound_ms, speed, repeat, stopped, paused, end, item_ms, answer, right, answer_ms]
    return ",".join(field(v) for v in values) + "\r\n"


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    rng = random.Random(22)
    unit_ms = 60000 / (75 * 10.28)  # 75 CPM on the PARIS rule: 514 units a calibration text
    lines = [HEADER + "\r\n"]
    start = datetime.datetime(2026, 4, 6, 20, 0, tzinfo=ZONE)
    weak = {}
    for day in range(21):
        if day in (5, 12, 19):  # a day off each week
            continue
        moment = start + datetime.timedelta(days=day, minutes=rng.randint(0, 40))
        skill = day / 20  # grows from 0 to 1 over the three weeks
        cpm = 60 + 5 * (day // 4)
        # Blocks of 5 x 5 letters.
        for block in range(6):
            text = " ".join("".join(rng.choice(LETTERS) for _ in range(5)) for _ in range(5))
            sound = round(units(text) * 60000 / (cpm * 10.28))
            seconds = max(1, sound // 1000)
            speed = f"{25 / seconds * 60:.2f}"
            lines.append(line(moment, "block", "letters", "5x5", "n", cpm=cpm, text=text, characters=25,
                              sound_ms=sound, speed=speed, end="timeout", item_ms=sound + 4500))
            moment += datetime.timedelta(milliseconds=sound + 4500)
        # Two lines of the practice text.
        for number, text in enumerate(rng.sample(TEXTS, 2), start=1):
            sound = round(units(text) * 60000 / (cpm * 10.28))
            seconds = max(1, sound // 1000)
            count = len(text.replace(" ", ""))
            lines.append(line(moment, "text", "sequential", file="QSO.TXT", line_number=number, cpm=cpm, text=text,
                              characters=count, sound_ms=sound, speed=f"{count / seconds * 60:.2f}",
                              end="next", item_ms=sound + 2100))
            moment += datetime.timedelta(milliseconds=sound + 2100)
        # Forty answers of the single-character check.
        for _ in range(40):
            asked = rng.choice(LETTERS)
            sound = round(units(asked) * unit_ms)
            hard = 1.6 if asked in "QYPJXZHV" else 1.0
            base = (1300 - 700 * skill) * hard
            answer_ms = int(rng.gauss(base, base * 0.18))
            miss = rng.random() < (0.35 - 0.25 * skill) * hard
            if rng.random() < 0.03:
                answer, right, answer_ms, end = "", "n", "", "timeout"
            elif miss:
                answer, right, end = CONFUSED.get(asked, "E"), "n", "answer"
            else:
                answer, right, end = asked, "y", "answer"
            if right != "y":
                weak[asked] = weak.get(asked, 0) + 1
            item = sound + (answer_ms if answer_ms != "" else 5000)
            lines.append(line(moment, "char-check", "letters", retry="n", cpm=cpm, text=asked, characters=1,
                              sound_ms=sound, end=end, item_ms=item, answer=answer, right=right,
                              answer_ms=answer_ms))
            moment += datetime.timedelta(milliseconds=item + 80)
    (folder / "TAPRIX.CSV").write_bytes("".join(lines).encode())
    entries = sorted(weak.items(), key=lambda entry: -entry[1])[:50]
    nig = struct.pack("<h", len(entries))
    nig += b"".join(struct.pack("<h", count) for _, count in entries) + b"\0\0" * (50 - len(entries))
    nig += b"".join(c.encode() for c, _ in entries) + b"\0" * (50 - len(entries))
    (folder / "TAPRIX.NIG").write_bytes(nig)
    flags = [1 if rng.random() < 0.3 else 0 for _ in range(3000)]
    (folder / "TAPRIX.CHK").write_bytes(b"".join(struct.pack("<h", flag) for flag in flags))


if __name__ == "__main__":
    main()
