#!/usr/bin/env python3
"""Writes the extra practice data of data/extra/.

  HAMWORDS.DT  amateur-radio abbreviations, prosign-like words and Q-codes
  CALLS.DT     callsign-like words, generated from plausible prefixes and suffixes
  QSO.TXT      typical conversational exchanges, one transmission a line
  CONTEST.TXT  typical contest and pile-up exchanges, one contact a line

The word lists have the record form of TAPRIX.DT (each word ended by one NUL
byte); the texts have CR LF line ends. Everything is written for this project:
the calls are drawn at random with a fixed seed from prefix and suffix
patterns, not taken from any list of stations, so any likeness to a call that
has been issued is chance. The names and places of the texts are common ones.

  tools/make_extra_data.py          rewrite data/extra/
  tools/make_extra_data.py --check  exit 1 when data/extra/ differs from what
                                    this script would write
"""

import pathlib
import random
import sys

MORSE_CHARSET = ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                 "0123456789=+.,:?'-()/*\"")
MAX_WORD = 49          # a word is read into 50 bytes with its terminator
MAX_LINE = 500         # practice text line, without its line end
WORDS_MIN, WORDS_MAX = 30, 2999
LINES_MIN, LINES_MAX = 2, 2999

ABBREVIATIONS = """
ABT ADR AGN ANT BCNU BK BN BTR BURO CFM CK CL CLG CPY CQ CQDX CS CUAGN CUD
CUL CW DE DR DWN DX ES FB FER FREQ GA GB GD GE GL GM GN GND GUD HI HIHI HPE
HR HV HVY HW HW? INFO K KN MNI MSG NIL NR NW OB OM OP OPR PSE PWR PX R RCVR
RPRT RPT RST RX SED SIG SK SKED SN SRI SSB STN TEMP TEST TFC TKS TMW TNX TU
UFB UR VY WID WKD WKG WL WPM WX XCVR XMTR XYL YL YRS 73 88 5NN 599 ENN
""".split()

Q_CODES = """
QRA QRB QRG QRH QRI QRK QRL QRL? QRM QRN QRO QRP QRQ QRS QRT QRU QRV QRX
QRZ QRZ? QSA QSB QSD QSK QSL QSL? QSM QSO QSP QSV QSX QSY QSZ QTC QTH QTH?
QTR
""".split()

# Prefix patterns by the letter and digit shapes used around the world:
# (prefixes, suffix lengths).
CALL_PATTERNS = [
    ("JA JE JF JG JH JI JJ JK JL JM JN JO JP JQ JR JS".split(), (3, 3, 2)),
    ("7K 7L 7M 7N".split(), (3,)),
    ("K W N".split(), (3, 3, 2)),
    ("KA KB KC KD KE KF KG KI KJ KK KM KN WA WB WD NA NB".split(), (3, 2)),
    ("AA AB AC AD AE AF AG AI AJ AK".split(), (2, 1)),
    ("DL DK DJ DF DO DB DC DD DG DH DM".split(), (3, 2)),
    ("G M 2E".split(), (3, 3, 2)),
    ("F".split(), (3, 3, 2)),
    ("I IK IZ".split(), (3, 3, 2)),
    ("EA EB EC".split(), (3, 2)),
    ("VK VE VA ZL ZS".split(), (3, 2)),
    ("PY PU LU".split(), (3, 2)),
    ("HL DS BV BX BY BD BG VU YB YC DU HS 9V".split(), (3, 2)),
    ("OH SM SA PA PD PE ON OK OL SP SQ HA HG OZ LA OE HB9 S5 YO LZ SV".split(),
     (3, 2)),
    ("UA RA RU RW RZ UT UR 9A 4X 4Z".split(), (3, 2)),
]
PORTABLE = ["/P", "/M", "/QRP", "/MM"]
CALL_COUNT = 320

NAMES = """
TARO HIRO KEN YUKI AKI SATO JUN MASA TOMO NORI KAZU YOSHI EMI MARI KEIKO
JOHN MIKE BOB BILL TOM JIM DAVE PETE MARY ANN SUE HANS KLAUS PETER JAN
PIERRE JEAN LUC MARCO LUCA PAOLO JOSE LUIS CARLOS IVAN OLEG ERIK LARS OLA
""".split()
PLACES = """
TOKYO OSAKA NAGOYA SAPPORO SENDAI KOBE KYOTO FUKUOKA HIROSHIMA NIIGATA NAHA
SEATTLE DENVER BOSTON DALLAS OHIO TEXAS BERLIN MUNICH HAMBURG LONDON LEEDS
PARIS LYON ROME MILAN MADRID SEVILLE SYDNEY PERTH TORONTO OTTAWA HELSINKI
OSLO PRAGUE WARSAW VIENNA ZURICH SEOUL TAIPEI
""".split()
ANTENNAS = ["DIPOLE", "INV V", "VERTICAL", "3 EL YAGI", "2 EL QUAD", "LOOP",
            "LONG WIRE", "GP", "WINDOM", "END FED"]
RIGS = ["HOMEBREW", "KIT RIG", "OLD TUBE RIG", "SMALL QRP RIG", "TRANSCEIVER"]
WEATHER = ["SUNNY", "CLOUDY", "RAIN", "SNOW", "FOGGY", "WINDY", "FINE"]
REPORTS = ["599", "599", "589", "579", "569", "559", "449", "339"]
POWERS = ["5", "10", "50", "100", "200", "500"]


def make_calls(rng, count):
    letters = "ABCDEFGHIJKLMNOPRSTUVWXYZ"   # no Q: suffixes of Q look like Q-codes
    seen = set()
    calls = []
    while len(calls) < count:
        prefixes, suffix_lengths = rng.choice(CALL_PATTERNS)
        prefix = rng.choice(prefixes)
        digit = "" if prefix[-1].isdigit() else str(rng.randrange(10))
        suffix = "".join(rng.choice(letters)
                         for _ in range(rng.choice(suffix_lengths)))
        if "SOS" in suffix:
            continue
        call = prefix + digit + suffix
        if rng.random() < 0.08:
            call += rng.choice(PORTABLE)
        if call in seen:
            continue
        seen.add(call)
        calls.append(call)
    return calls


def greeting(rng):
    return rng.choice(["GM", "GA", "GE"])


def conversation(rng, calls):
    a, b = rng.sample(calls, 2)
    name_a, name_b = rng.sample(NAMES, 2)
    qth_a, qth_b = rng.sample(PLACES, 2)
    rst_a, rst_b = rng.choice(REPORTS), rng.choice(REPORTS)
    hello = greeting(rng)
    lines = [
        f"CQ CQ CQ DE {a} {a} {a} K",
        f"{a} DE {b} {b} K",
        f"{b} DE {a} {hello} OM TNX FER CALL = UR RST {rst_b} {rst_b} = "
        f"NAME {name_a} {name_a} = QTH {qth_a} {qth_a} = HW? + {b} DE {a} KN",
        f"{a} DE {b} R FB {name_a} TNX FER RPT = UR RST {rst_a} {rst_a} = "
        f"NAME {name_b} {name_b} = QTH {qth_b} {qth_b} = HW? + {a} DE {b} KN",
    ]
    if rng.random() < 0.8:
        weather = rng.choice(WEATHER)
        temp = rng.randrange(-10, 3) if weather == "SNOW" else rng.randrange(5, 36)
        lines.append(
            f"{b} DE {a} R R TNX {name_b} = RIG HR IS {rng.choice(RIGS)} "
            f"PWR {rng.choice(POWERS)}W = ANT IS {rng.choice(ANTENNAS)} = "
            f"WX HR {weather} TEMP {temp}C + {b} DE {a} KN")
        lines.append(
            f"{a} DE {b} FB {name_a} = PWR HR {rng.choice(POWERS)}W "
            f"ANT {rng.choice(ANTENNAS)} = WX {rng.choice(WEATHER)} = "
            f"QSL VIA BURO OK? + {a} DE {b} KN")
        lines.append(
            f"{b} DE {a} R ALL OK = QSL SURE VIA BURO = TNX FER NICE QSO "
            f"ES HPE CUAGN = 73 ES GL + {b} DE {a} SK")
    else:
        lines.append(
            f"{b} DE {a} R SRI QRM HR = MNI TNX FER QSO {name_b} = 73 "
            f"CUL + {b} DE {a} SK")
    lines.append(f"{a} DE {b} TNX {name_a} 73 GB TU E E")
    return lines


def short_contacts(rng, calls):
    """One contest or pile-up contact a line, as heard from both ends."""
    lines = []
    for number in range(1, 161):
        a, b = rng.sample(calls, 2)
        style = rng.randrange(4)
        if style == 0:      # zone contest
            zone_a, zone_b = rng.randrange(1, 41), rng.randrange(1, 41)
            lines.append(f"CQ TEST {a} {a} TEST {b} {b} 5NN {zone_b} "
                         f"TU 5NN {zone_a} TU {a} TEST")
        elif style == 1:    # serial numbers
            lines.append(f"CQ TEST {a} TEST {b} {b} 5NN {number:03d} "
                         f"R 5NN {rng.randrange(1, 999):03d} TU QRZ? {a}")
        elif style == 2:    # short DX contact
            lines.append(f"{a} UP {b} {b} 5NN TU 5NN TU {a} UP")
        else:               # exchange of place and power
            place_a, place_b = rng.sample(PLACES, 2)
            lines.append(f"QRZ? DE {a} K {b} {b} {b} 599 {place_a} "
                         f"{rng.choice(POWERS)}W R TU 599 {place_b} "
                         f"{rng.choice(POWERS)}W TU {b} 73 DE {a} QRZ?")
    return lines


def word_records(words):
    for word in words:
        assert 0 < len(word) <= MAX_WORD and " " not in word, word
        assert all(c in MORSE_CHARSET for c in word), word
    assert WORDS_MIN <= len(words) <= WORDS_MAX, len(words)
    assert len(set(words)) == len(words), "a word is listed twice"
    return b"".join(w.encode("ascii") + b"\0" for w in words)


def text_lines(lines):
    for line in lines:
        assert len(line) <= MAX_LINE, line
        assert all(c == " " or c in MORSE_CHARSET for c in line), line
    assert LINES_MIN <= len(lines) <= LINES_MAX, len(lines)
    return "".join(line + "\r\n" for line in lines).encode("ascii")


def build():
    rng = random.Random(1969)
    calls = make_calls(rng, CALL_COUNT)
    qso = []
    for _ in range(40):
        qso.extend(conversation(rng, calls))
    return {
        "HAMWORDS.DT": word_records(ABBREVIATIONS + Q_CODES),
        "CALLS.DT": word_records(calls),
        "QSO.TXT": text_lines(qso),
        "CONTEST.TXT": text_lines(short_contacts(rng, calls)),
    }


def main():
    folder = pathlib.Path(__file__).resolve().parent.parent / "data" / "extra"
    files = build()
    if sys.argv[1:] == ["--check"]:
        stale = [name for name, content in files.items()
                 if not (folder / name).is_file()
                 or (folder / name).read_bytes() != content]
        for name in stale:
            print(f"data/extra/{name} is not what tools/make_extra_data.py writes")
        return 1 if stale else 0
    if sys.argv[1:]:
        print(__doc__.strip())
        return 2
    folder.mkdir(parents=True, exist_ok=True)
    for name, content in files.items():
        (folder / name).write_bytes(content)
        print(f"wrote data/extra/{name} ({len(content)} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
