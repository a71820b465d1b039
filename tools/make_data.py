#!/usr/bin/env python3
"""Makes taprix's bundled data in data/ from the SCOWL word lists.

    python3 tools/make_data.py [SCOWL_FOLDER] [OUTPUT_FOLDER]

SCOWL_FOLDER defaults to /usr/share/dict/scowl (Debian package `scowl`),
OUTPUT_FOLDER to the data/ folder beside this script's folder. Writes:

- TAPRIX.DT     common English words for the pseudo-English and word image
                drills: every base word of SCOWL size 10 (the commonest),
                filled up to 2999 words with base words of size 20;
- taprixdt.1 .. taprixdt.14
                words of each length from sizes 10, 20 and 35, commonest
                first, at most 2999 a file;
- TAPRIX.TXT    practice lines: amateur-radio exchanges written for taprix,
                CR LF line ends;
- TAPRIX.PAR    the settings a new folder starts with: the default settings
                and the calibration that gives the unit its exact length on
                the paced delay loop, so that no measurement runs first.

Word files are NUL-ended records in upper case. Every character is a letter,
a digit, a blank or one of = + . , : ? ' - ( ) / * " so that everything sounds.
The output depends only on the word lists: the choices that are not by
commonness use a fixed seed.
"""

import pathlib
import random
import re
import sys

MAX_WORDS = 2999          # the programs refuse 3000 words or more
LONGEST_LENGTH = 14       # taprixdt.1 .. taprixdt.14
SEED = 1985

# Words a learner should not be handed at random.
UNWANTED = re.compile(r"fuck|shit|cunt|nigg|fag|slut|whore|bitch|bastard|piss|porn|dildo|wank|twat|boob|"
                      r"^(ass|asses|arse|arses|crap|crappy|damn|damned|damning|damns|dick|dicks|rape|raped|"
                      r"rapes|raping|rapist|rapists|cock|cocks|tit|tits|sexy|screw|screwed|screwing|screws)$")


def read_level(scowl, size):
    """Plain lower-case words of one SCOWL size (no names, no possessives)."""
    words = set()
    for kind in ("english-words", "american-words"):
        path = scowl / f"{kind}.{size}"
        if path.exists():
            words.update(path.read_text(encoding="utf-8").split())
    return {w for w in words if re.fullmatch(r"[a-z]+", w) and not UNWANTED.search(w)}


def possible_bases(word):
    """The words `word` may be an inflection of (plural, past, -ing)."""
    bases = []
    if word.endswith("ies"):
        bases.append(word[:-3] + "y")
    if word.endswith("es"):
        bases.append(word[:-2])
    if word.endswith("s") and not word.endswith("ss"):
        bases.append(word[:-1])
    if word.endswith("ied"):
        bases.append(word[:-3] + "y")
    if word.endswith("ed"):
        bases += [word[:-2], word[:-1]]
        if len(word) > 4 and word[-3] == word[-4]:
            bases.append(word[:-3])   # stopped -> stop
    if word.endswith("ing"):
        bases += [word[:-3], word[:-3] + "e"]
        if len(word) > 5 and word[-4] == word[-5]:
            bases.append(word[:-4])   # running -> run
    return bases


def base_words(words, known):
    return {w for w in words if not any(b in known for b in possible_bases(w))}


def take(groups, limit, rng):
    """Whole groups in order while they fit; a seeded sample of the next."""
    chosen = []
    for group in groups:
        group = sorted(group)
        room = limit - len(chosen)
        if room <= 0:
            break
        if len(group) > room:
            group = sorted(rng.sample(group, room))
        chosen += group
    return chosen


def word_records(words):
    return b"".join(w.upper().encode("ascii") + b"\0" for w in words)


def main_word_list(levels, rng):
    size10 = levels[10]
    size20 = levels[20] - size10
    everything = levels[10] | levels[20]
    groups = [base_words(size10, size10) | {"i"}, base_words(size20, everything)]
    return take(groups, MAX_WORDS, rng)


def length_word_lists(levels, rng):
    size10 = levels[10]
    size20 = levels[20] - size10
    size35 = levels[35] - levels[20] - size10
    everything = levels[10] | levels[20] | levels[35]
    lists = {}
    for length in range(1, LONGEST_LENGTH + 1):
        groups = []
        for words in (size10 | ({"i"} if length == 1 else set()), size20, size35):
            words = {w for w in words if len(w) == length}
            bases = base_words(words, everything)
            groups += [bases, words - bases]   # base words before their inflections
        lists[length] = take(groups, MAX_WORDS, rng)
    return lists


# ---- the practice text ----
# Q begins the Q codes and is allotted to no country, so these calls cannot
# belong to anyone; otherwise they are formed like real ones.
def make_calls(rng, count):
    calls = set()
    while len(calls) < count:
        prefix = "Q" + rng.choice("ABCDEFGHJKLMNOPRSTUVWXYZ")
        suffix = "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ") for _ in range(rng.choice((2, 3, 3))))
        calls.add(f"{prefix}{rng.randint(0, 9)}{suffix}")
    return sorted(calls)


NAMES = ["TARO", "HANAKO", "KEN", "YUKI", "HIRO", "AKI", "JIRO", "MIKI", "JOHN", "MIKE", "BOB", "ANNA",
         "PETER", "MARIA", "HANS", "PAUL", "TOM", "SUE", "ERIK", "LUIS", "NINA", "OLGA", "RAJ", "LI"]
QTHS = ["TOKYO", "OSAKA", "SAPPORO", "SENDAI", "NAGOYA", "KYOTO", "KOBE", "FUKUOKA", "NAHA", "NIIGATA",
        "HIROSHIMA", "KANAZAWA", "BERLIN", "PARIS", "ROME", "MADRID", "LONDON", "OSLO", "VIENNA",
        "DENVER", "BOSTON", "SEATTLE", "DALLAS", "SYDNEY", "PERTH", "AUCKLAND", "LIMA", "SEOUL", "TAIPEI"]
RIGS = ["HOMEBREW TX 5W", "TRANSCEIVER 100W", "QRP RIG 5W", "TRANSCEIVER 50W ES AMP 500W", "KIT RIG 10W",
        "OLD TUBE RIG 50W", "SDR 10W"]
ANTENNAS = ["DIPOLE", "INV V", "3 ELE YAGI", "VERTICAL", "LONG WIRE 40M", "DELTA LOOP", "G5RV", "GP",
            "2 ELE QUAD", "END FED WIRE"]
WEATHER = ["SUNNY", "CLOUDY", "RAIN", "SNOW", "FOGGY", "WINDY", "FINE", "HOT", "COLD"]
BANDS = ["160M", "80M", "40M", "30M", "20M", "17M", "15M", "12M", "10M", "6M"]
RSTS = ["599", "579", "589", "569", "559", "449", "339", "5NN"]

FIXED_LINES = [
    "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 1234567890",
    "PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS.",
    "SPHINX OF BLACK QUARTZ, JUDGE MY VOW.",
    "PARIS PARIS PARIS PARIS PARIS",
    "VVV VVV VVV DE QJ1AAA QJ1AAA TEST",
    "QRL? QRL? DE QJ1AAA",
    "QRZ? DE QJ1AAA K",
    "PSE QRS QRS = UR SIGS VY WEAK",
    "QSB QSB = PSE RPT UR NAME ES QTH",
    "SRI QRM HR = PSE AGN",
    "QRT NW = TNX ALL ES 73",
    "MY QSL VIA BURO = PSE QSL VIA BURO TNX",
    "UR QSL CARD RCVD TNX = MINE SENT VIA BURO",
    "QTH LOCATOR IS PM95 = WHAT IS URS?",
    "TIME 1230 UTC = FREQ 7.025 MHZ",
    "BAND 20M OPEN TO EU = NICE CONDX TODAY",
    "WL RCVD ALL = FB OM ES TNX",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
    "0123456789 9876543210",
    "= + . , : ? ' - ( ) / \" *",
    "HE SAID \"QRX 5 MIN\" ES WENT QRT.",
    "RST 599 (5-9-9) MEANS READABLE, VERY STRONG, PURE TONE.",
    "QSY UP 2 KHZ: 14.052 MHZ",
    "NR 001/599 = NR 002/579 = NR 003/589",
    "3 X 4 = 12 ES 12 / 4 = 3",
    "IT'S A FINE DAY FOR CW, ISN'T IT?",
]


def qso_lines(rng):
    calls = make_calls(rng, 60)
    lines = []

    def pick(items):
        return rng.choice(items)

    for _ in range(110):
        me, you = rng.sample(calls, 2)
        name, other = rng.sample(NAMES, 2)
        qth, other_qth = rng.sample(QTHS, 2)
        rst, other_rst = pick(RSTS), pick(RSTS)
        portable = pick(["", "", "", "/P", "/M", "/QRP"])
        lines += [
            pick([f"CQ CQ CQ DE {me} {me} {me} K",
                  f"CQ CQ DE {me}{portable} {me}{portable} PSE K",
                  f"CQ DX CQ DX DE {me} {me} K",
                  f"CQ {pick(BANDS)} CQ DE {me} {me} K"]),
            f"{me} DE {you} {you} K",
            f"{you} DE {me} = GM OM TNX FER CALL = UR RST {rst} {rst} = NAME {name} {name} = "
            f"QTH {qth} {qth} = HW? + {you} DE {me} KN",
            f"R R {me} DE {you} = FB {name} TNX FER RPRT = UR RST {other_rst} = NAME {other} = "
            f"QTH {other_qth} = HW? + {me} DE {you} KN",
            f"{you} DE {me} = RIG {pick(RIGS)} = ANT {pick(ANTENNAS)} = WX {pick(WEATHER)} "
            f"TEMP {rng.randint(-5, 35)}C + {you} DE {me} KN",
            pick([f"{me} DE {you} = TNX FER NICE QSO {name} = HPE CUAGN = 73 ES GL + {me} DE {you} SK",
                  f"{me} DE {you} = QSL VIA BURO = TNX ES 73 + SK",
                  f"{me} DE {you} = SRI QRU = VY 73 ES GD DX + {me} DE {you} SK E E"]),
            f"{you} {rst} {rng.randint(1, 999):03d} TU {me}",
        ]
    return lines


# On the paced loop (125 ns an iteration) the unit is calibration / CPM x
# 125 us; the exact one is 3000 / (514 x CPM) s, 514 units being the ten PARIS
# of the calibration text: 3000 / 514 / 125e-6 = 46692.6 loops at 1 CPM.
PARIS_CALIBRATION = 46693


def settings_file():
    """TAPRIX.PAR as taprix writes it: 8 lines, CR LF, the defaults."""
    lines = [PARIS_CALIBRATION, 800, 75, 5, 5, 0, 1, "TAPRIX.TXT"]
    return b"".join(str(line).encode("ascii") + b"\r\n" for line in lines)


def practice_text(rng):
    return b"".join(line.encode("ascii") + b"\r\n" for line in FIXED_LINES + qso_lines(rng))


def main():
    here = pathlib.Path(__file__).resolve().parent
    scowl = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path("/usr/share/dict/scowl")
    out = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else here.parent / "data"
    if not (scowl / "english-words.10").exists():
        sys.exit(f"no SCOWL lists in {scowl} (apt-get install scowl)")
    out.mkdir(parents=True, exist_ok=True)
    levels = {size: read_level(scowl, size) for size in (10, 20, 35)}

    words = main_word_list(levels, random.Random(SEED))
    (out / "TAPRIX.DT").write_bytes(word_records(words))
    report = [f"TAPRIX.DT: {len(words)} words"]
    for length, group in length_word_lists(levels, random.Random(SEED)).items():
        (out / f"taprixdt.{length}").write_bytes(word_records(group))
        report.append(f"taprixdt.{length}: {len(group)} words")
    text = practice_text(random.Random(SEED))
    (out / "TAPRIX.TXT").write_bytes(text)
    lines = text.count(b"\n")
    report.append(f"TAPRIX.TXT: {lines} lines")
    (out / "TAPRIX.PAR").write_bytes(settings_file())
    report.append(f"TAPRIX.PAR: calibration {PARIS_CALIBRATION}")
    print("\n".join(report))


if __name__ == "__main__":
    main()
