// The practice record as the drills write it, on the fake platform's virtual
// clock: a line for every item and every answer, with the times exact.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/practice_record.h"
#include "core/random.h"
#include "core/record_writer.h"
#include "core/records.h"
#include "drills/character/block_drill.h"
#include "drills/character/char_check.h"
#include "drills/character/random_groups.h"
#include "drills/text/keyboard_sounding.h"
#include "drills/text/practice_text.h"
#include "drills/text/text_drill.h"
#include "drills/word/pseudo_english.h"
#include "drills/word/word_image.h"
#include "drills/word/word_index.h"
#include "drills/word/word_length.h"
#include "engine/morse_table.h"
#include "platform/backend.h"
#include "platform/dos_files.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"

namespace taprix {

namespace {

// The fake's wall clock at virtual 0: 2023-11-14T22:13:20Z, 07:13:20 in Japan.
constexpr int64_t EpochMs = 1700000000000;

// Units from a text's first wait to its last key-up: 2 before each
// character, 2 a dot, 4 a dash, 6 a blank. A unit is 1 ms of virtual time.
int64_t sounding_units(const std::string& text) {
    int64_t units = 0;
    for (const char c : text) {
        if (c == ' ') {
            units += 6;
            continue;
        }
        units += 2;
        for (const int16_t element : MorseTable[static_cast<std::size_t>(morse_row(c))])
            if (element != element_end) units += element == element_dot ? 2 : 4;
    }
    return units;
}

std::string words_of(int count, const std::string& word) {
    std::string bytes;
    for (int k = 0; k < count; ++k) bytes += word + '\0';
    return bytes;
}

// Milliseconds of virtual time at which an item began (from its time column).
int64_t virtual_start_ms(const RecordItem& item) { return item.time.unix_ms - EpochMs; }

class Record : public ::testing::Test {
protected:
    Record() {
        set_practice_record_file("TAPRIX.CSV");
        fake.set_utc_offset_minutes(540);
    }
    // The record's items; every line must read back whole.
    std::vector<RecordItem> items() const {
        const std::string bytes = folder.read("TAPRIX.CSV");
        EXPECT_TRUE(bytes.starts_with(record_header())) << bytes;
        const RecordRead read = read_record(bytes);
        EXPECT_EQ(read.damaged_lines, 0) << bytes;
        EXPECT_FALSE(read.torn_tail) << bytes;
        return read.items;
    }
    testing::TempFolder folder;
    testing::FakePlatform fake;
};

// What a drill's lines must hold besides their endings.
struct DrillCase {
    const char* name;
    std::function<void(testing::TempFolder&, testing::FakePlatform&)> set_up;  // files, records, menu keys
    std::function<void()> run;
    std::function<void(testing::FakePlatform&)> after;  // keys after the drill's Q
    struct {
        std::string drill, mode, size, framing, file;
    } expected;
    std::vector<int32_t> lines;  // the text drill's line of each item
    int64_t timed_out_at_ms;     // when the prompt from about 3.5 s times out
};

}  // namespace

TEST(RecordForm, ALineHoldsEveryColumnInItsPlace) {
    RecordItem item;
    item.time = {EpochMs + 5123, 540};
    item.drill = "text";
    item.mode = "sequential";
    item.file = "MY TEXT,1.TXT";
    item.line = 12;
    item.cpm = 75;
    item.tone_hz = -1;
    item.text = "SAY \"HI\", OM";
    item.characters = 10;
    item.sound_ms = 12345;
    item.speed = "48.00";
    item.repeat = 2;
    item.stopped = true;
    item.paused = true;
    item.end = "repeat";
    item.item_ms = 20000;
    EXPECT_EQ(record_header(),
              "time,drill,mode,size,framing,retry,file,line,cpm,tone_hz,text,characters,sound_ms,speed,repeat,"
              "stopped,paused,end,item_ms,answer,right,answer_ms\r\n");
    EXPECT_EQ(record_line(item),
              "2023-11-15T07:13:25.123+09:00,text,sequential,,,,\"MY TEXT,1.TXT\",12,75,-1,\"SAY \"\"HI\"\", OM\","
              "10,12345,48.00,2,y,y,repeat,20000,,,\r\n");
    RecordItem answer;
    answer.time = {EpochMs, 0};
    answer.drill = "char-check";
    answer.mode = "weak";
    answer.retry = "n";
    answer.text = ",";
    answer.answer = "\"";
    answer.right = "n";
    answer.answer_ms = -12;  // answered before the tone's end was heard
    answer.end = "answer";
    EXPECT_EQ(record_line(answer),
              "2023-11-14T22:13:20.000+00:00,char-check,weak,,,n,,,0,0,\",\",,,,0,n,n,answer,,\"\"\"\",n,-12\r\n");
}

TEST(RecordForm, TimesCarryTheirZonesOffset) {
    const struct {
        LocalTime time;
        const char* text;
    } cases[] = {
        {{EpochMs, 540}, "2023-11-15T07:13:20.000+09:00"},
        {{EpochMs + 999, -300}, "2023-11-14T17:13:20.999-05:00"},
        {{EpochMs, 345}, "2023-11-15T03:58:20.000+05:45"},
        {{EpochMs, -570}, "2023-11-14T12:43:20.000-09:30"},
        {{951782400000, 0}, "2000-02-29T00:00:00.000+00:00"},
        {{-1, 0}, "1969-12-31T23:59:59.999+00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_record_time(c.time), c.text);
        LocalTime back;
        ASSERT_TRUE(parse_record_time(c.text, back)) << c.text;
        EXPECT_EQ(back.unix_ms, c.time.unix_ms) << c.text;
        EXPECT_EQ(back.utc_offset_minutes, c.time.utc_offset_minutes) << c.text;
    }
    LocalTime ignored;
    for (const char* wrong : {"2023-11-15 07:13:20.000+09:00", "2023-02-29T07:13:20.000+09:00",
                              "2023-11-15T24:00:00.000+09:00", "2023-11-15T07:13:20+09:00", ""})
        EXPECT_FALSE(parse_record_time(wrong, ignored)) << wrong;
    EXPECT_EQ(format_day(local_day({EpochMs, 540})), "2023-11-15");
    EXPECT_EQ(format_day(local_day({EpochMs, 0})), "2023-11-14");
}

TEST(RecordForm, TextsAreOneLineOfUtf8AsTheScreenShowsThem) {
    RecordItem item;
    item.text = std::string("A\nB\tC\x1b\xe9 ") + "\xe3\x81\x82";
    const std::string line = record_line(item);
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_NE(line.find(",A^JB^IC^[? \xe3\x81\x82,"), std::string::npos) << line;
    const RecordRead read = read_record(record_header() + line);
    ASSERT_EQ(read.items.size(), 1u);
    EXPECT_EQ(read.items[0].text, "A^JB^IC^[? \xe3\x81\x82");
}

// A reader skips what is no line of the record and knows the columns by
// their names; a last line without its line end is what a crash cut off.
TEST(RecordForm, TheReaderLeavesOutDamagedLinesAndATornTail) {
    RecordItem item;
    item.time = {EpochMs, 540};
    item.drill = "block";
    item.text = "AB CD";
    item.sound_ms = 100;
    const std::string good = record_line(item);
    const std::string bytes = record_header() + good + "2023-11-15T07:13:20.000+09:00,block,\"open quote\r\n" +
                              "not,enough,fields\r\n" + good + "\r\n" + good.substr(0, good.size() - 10);
    const RecordRead read = read_record(bytes);
    EXPECT_EQ(read.items.size(), 2u);
    EXPECT_EQ(read.damaged_lines, 2);
    EXPECT_TRUE(read.torn_tail);
    ASSERT_FALSE(read.items.empty());
    EXPECT_EQ(read.items[0].text, "AB CD");
    EXPECT_EQ(read.items[0].sound_ms, 100);

    // Columns in another order, one more, LF line ends: read by name.
    const RecordRead other =
        read_record("drill,extra,sound_ms,time,text\nword-image,x,42,2023-11-15T07:13:20.000+09:00,HELLO\n");
    ASSERT_EQ(other.items.size(), 1u);
    EXPECT_EQ(other.damaged_lines, 0);
    EXPECT_EQ(other.items[0].drill, "word-image");
    EXPECT_EQ(other.items[0].text, "HELLO");
    EXPECT_EQ(other.items[0].sound_ms, 42);
    EXPECT_EQ(other.items[0].time.unix_ms, EpochMs);
}

// Every drill with an after-drill prompt, through each way an item ends:
// R (the same item again), Space then a key (paused, then a new item), the
// time-out, and Q. The learner's keys come at whole virtual times, so the
// item times are exact: from the sounding's start to the key, or to the
// Space that paused (the pause is not counted).
TEST(RecordOfDrills, EveryDrillWritesALineForEachItemAndHowItEnded) {
    const std::vector<DrillCase> cases = {
        {"block",
         [](testing::TempFolder&, testing::FakePlatform& f) {
             settings.block_chars = 3;
             settings.block_count = 2;
             settings.char_kind = kind_letters_digits;
             f.type("nx");  // no framing; the prompt before the first block
         },
         [] { block_drill_run(); },
         [](testing::FakePlatform&) {},
         {"block", "letters+digits", "3x2", "n", ""},
         {},
         8000},
        {"pseudo-english",
         [](testing::TempFolder& d, testing::FakePlatform& f) {
             d.write("TAPRIX.DT", words_of(40, "TEST"));
             load_word_index();
             f.type("5\ry");
         },
         [] { pseudo_english_drill(); },
         [](testing::FakePlatform&) {},
         {"pseudo-english", "", "5", "y", ""},
         {},
         8000},
        {"text",
         [](testing::TempFolder& d, testing::FakePlatform&) {
             d.write("TAPRIX.TXT", "CQ DE JA1\r\nQRL?\r\nTNX 73\r\n");
             ASSERT_EQ(check_practice_text("TAPRIX.TXT"), 0);
             index_practice_text("TAPRIX.TXT");
         },
         [] { sequential_text_drill(); },
         [](testing::FakePlatform&) {},
         {"text", "sequential", "", "", "TAPRIX.TXT"},
         {1, 1, 2, 3},
         7000},  // its prompt waits 4 seconds
        {"word-image",
         [](testing::TempFolder& d, testing::FakePlatform& f) {
             d.write("TAPRIX.DT", words_of(40, "RADIO"));
             load_word_index();
             f.type("3");
         },
         [] { word_image_drill(); },
         [](testing::FakePlatform& f) { f.type("\r"); },  // its menu, then back
         {"word-image", "growing", "", "", ""},
         {},
         8000},
        {"word-length",
         [](testing::TempFolder& d, testing::FakePlatform& f) {
             d.write("taprixdt.3", words_of(40, "ABC"));
             f.type("3\r2\rn");
         },
         [] { word_length_drill(); },
         [](testing::FakePlatform&) {},
         {"word-length", "", "3x2", "n", "taprixdt.3"},
         {},
         8000},
    };
    for (const DrillCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempFolder drill_folder;
        testing::FakePlatform drill_fake;
        set_practice_record_file("TAPRIX.CSV");
        drill_fake.set_utc_offset_minutes(540);
        c.set_up(drill_folder, drill_fake);
        if (::testing::Test::HasFatalFailure()) return;
        drill_fake.type_at_seconds(1.5, "r");
        drill_fake.type_at_seconds(2.5, " ");
        drill_fake.type_at_seconds(3.5, "x");
        drill_fake.type_at_seconds(9.5, "q");
        c.after(drill_fake);
        c.run();

        const RecordRead read = read_record(drill_folder.read("TAPRIX.CSV"));
        EXPECT_EQ(read.damaged_lines, 0);
        const std::vector<RecordItem>& lines = read.items;
        ASSERT_EQ(lines.size(), 4u) << drill_folder.read("TAPRIX.CSV");
        const struct {
            const char* end;
            int32_t repeat;
            bool paused;
            int64_t ends_at_ms;
        } endings[] = {{"repeat", 0, false, 1500}, {"next", 1, true, 2500}, {"timeout", 0, false, c.timed_out_at_ms},
                       {"quit", 0, false, 9500}};
        int64_t units = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            SCOPED_TRACE("item " + std::to_string(i + 1));
            const RecordItem& line = lines[i];
            EXPECT_EQ(line.drill, c.expected.drill);
            EXPECT_EQ(line.mode, c.expected.mode);
            EXPECT_EQ(line.size, c.expected.size);
            EXPECT_EQ(line.framing, c.expected.framing);
            EXPECT_EQ(line.file, c.expected.file);
            EXPECT_EQ(line.line, c.lines.empty() ? 0 : c.lines[i]);
            EXPECT_EQ(line.cpm, 75);
            EXPECT_EQ(line.tone_hz, 800);
            EXPECT_EQ(line.time.utc_offset_minutes, 540);
            EXPECT_EQ(line.end, endings[i].end);
            EXPECT_EQ(line.repeat, endings[i].repeat);
            EXPECT_EQ(line.paused, endings[i].paused);
            EXPECT_FALSE(line.stopped);
            EXPECT_EQ(line.sound_ms, sounding_units(line.text)) << line.text;
            EXPECT_EQ(line.item_ms, endings[i].ends_at_ms - virtual_start_ms(line));
            EXPECT_EQ(line.answer, "");
            EXPECT_EQ(line.right, "");
            EXPECT_FALSE(line.answer_ms);
            ASSERT_TRUE(line.characters);
            int32_t morse = 0;
            for (const char ch : line.text) morse += ch != ' ';
            EXPECT_EQ(*line.characters, morse) << line.text;
            units += *line.sound_ms;
        }
        EXPECT_EQ(lines[1].text, lines[0].text);  // R sounded the same item
        // The items began when the key or the time-out before them came.
        EXPECT_EQ(virtual_start_ms(lines[1]), 1500);
        EXPECT_EQ(virtual_start_ms(lines[2]), 3500);
        EXPECT_EQ(virtual_start_ms(lines[3]), c.timed_out_at_ms);
        // Nothing else waited a unit: the sounding times are all of them.
        EXPECT_EQ(units, drill_fake.units());
    }
}

// The achieved speed stands in the record as the screen shows it, and a
// sounding cut short by Space says so.
TEST_F(Record, SpeedAsShownAndASoundingStoppedBySpace) {
    fake.set_unit_time(100000000);  // 100 ms a unit: the text lasts seconds
    folder.write("TAPRIX.TXT", "PARIS PARIS\r\nEEE\r\n");
    ASSERT_EQ(check_practice_text("TAPRIX.TXT"), 0);
    index_practice_text("TAPRIX.TXT");
    fake.type_at_units(60, " ");  // within the second PARIS
    fake.type("q");
    sequential_text_drill();
    const auto lines = items();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].stopped);
    EXPECT_EQ(lines[0].text, "PARIS PARIS");
    EXPECT_EQ(lines[0].characters, 10);
    const std::string& out = fake.transcript();
    const std::size_t speed_at = out.find("Speed = ");
    ASSERT_NE(speed_at, std::string::npos) << out;
    EXPECT_EQ(out.substr(speed_at + 8, lines[0].speed.size() + 1), lines[0].speed + " ");
    EXPECT_FALSE(lines[0].speed.empty());
}

// Answers of the single-character check: the key, right or wrong, and the
// time from the character's last key-up as the learner hears it (the sound
// output's delay after its moment) to the key, exact to the millisecond.
TEST_F(Record, CharacterCheckAnswersWithTheirTimesInMilliseconds) {
    fake.set_sound_delay_ns(70'000'000);
    std::string asked;
    set_random_state(0);
    for (int i = 0; i < 4; ++i) {
        std::string one;
        make_random_groups(1, 1, kind_letters, one);
        asked += one;
    }
    set_random_state(0);
    const char wrong = asked[1] == 'E' ? 'T' : 'E';
    fake.type("n");
    fake.type_at_seconds(0.75, std::string(1, static_cast<char>(asked[0] - 'A' + 'a')));
    fake.type_at_seconds(2.0, std::string(1, wrong));
    // The third gets no answer: its wait ends when the seconds clock reads 7.
    fake.type_at_seconds(7.5, " ");  // stops the check while the fourth waits
    char_check_run(1);
    const auto lines = items();
    ASSERT_EQ(lines.size(), 4u) << folder.read("TAPRIX.CSV");
    const int64_t first_end = sounding_units(asked.substr(0, 1));
    const struct {
        std::string text;
        std::string answer;
        std::string right;
        std::string end;
        int64_t start_ms;
        std::optional<int64_t> answer_ms;
        int64_t item_ms;
    } expected[] = {
        {asked.substr(0, 1), asked.substr(0, 1), "y", "answer", 0, 750 - first_end - 70, 750},
        {asked.substr(1, 1), std::string(1, wrong), "n", "answer", 750,
         2000 - (750 + sounding_units(asked.substr(1, 1))) - 70, 1250},
        {asked.substr(2, 1), "", "n", "timeout", 2000, std::nullopt, 5000},
        {asked.substr(3, 1), "", "", "quit", 7000, std::nullopt, 500},
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("answer " + std::to_string(i + 1));
        EXPECT_EQ(lines[i].drill, "char-check");
        EXPECT_EQ(lines[i].mode, "letters");
        EXPECT_EQ(lines[i].retry, "n");
        EXPECT_EQ(lines[i].text, expected[i].text);
        EXPECT_EQ(lines[i].answer, expected[i].answer);
        EXPECT_EQ(lines[i].right, expected[i].right);
        EXPECT_EQ(lines[i].end, expected[i].end);
        EXPECT_EQ(virtual_start_ms(lines[i]), expected[i].start_ms);
        EXPECT_EQ(lines[i].sound_ms, sounding_units(expected[i].text));
        EXPECT_EQ(lines[i].answer_ms, expected[i].answer_ms);
        EXPECT_EQ(lines[i].item_ms, expected[i].item_ms);
        EXPECT_EQ(lines[i].repeat, 0);
    }
}

// A silent tone is heard from nothing but the keying line, which is written
// at the moment itself; a stop (Ctrl-Z) in the wait leaves the time out;
// a miss asked again counts as a repeat.
TEST_F(Record, AnswerTimesWithoutToneAfterAStopAndOnARetry) {
    fake.set_sound_delay_ns(70'000'000);
    settings.tone_hz = -1;
    weak_chars.count = 1;
    weak_chars.chars[0] = 'K';
    weak_chars.miss_counts[0] = 1;
    fake.type("y");                    // a miss is asked again at once
    fake.type_at_seconds(1.0, "R");    // wrong
    fake.type_at_seconds(2.0, "K");    // right, on the second asking
    fake.stop_at_seconds(2.5, 10.0);   // Ctrl-Z in the third wait, fg 10 s later
    fake.type_at_seconds(13.0, "K");
    fake.type_at_seconds(14.0, " ");
    char_check_run(6);
    const auto lines = items();
    ASSERT_EQ(lines.size(), 4u);
    const int64_t k_units = sounding_units("K");
    EXPECT_EQ(lines[0].mode, "weak");
    EXPECT_EQ(lines[0].retry, "y");
    EXPECT_EQ(lines[0].tone_hz, -1);
    EXPECT_EQ(lines[0].answer_ms, 1000 - k_units);
    EXPECT_EQ(lines[0].right, "n");
    EXPECT_EQ(lines[1].repeat, 1);
    EXPECT_EQ(lines[1].answer_ms, 2000 - (1000 + k_units));
    EXPECT_EQ(lines[1].right, "y");
    EXPECT_EQ(lines[2].repeat, 0);
    EXPECT_EQ(lines[2].answer, "K");
    EXPECT_EQ(lines[2].right, "y");
    EXPECT_FALSE(lines[2].answer_ms);
    EXPECT_FALSE(lines[2].item_ms);
    EXPECT_EQ(lines[3].end, "quit");
}

// Keyboard sounding: a line for each typed line that sounded something,
// ended by Return or by the @ that leaves.
TEST_F(Record, KeyboardSoundingWritesATypedLineAtReturnAndAtTheEnd) {
    fake.type("  \r");         // blanks only: no line
    fake.type("cq de  \r");    // sounded; the blanks after it are not kept
    fake.type("\t\r");         // nothing sounded
    fake.type("E E@");
    keyboard_sounding();
    const auto lines = items();
    ASSERT_EQ(lines.size(), 2u) << folder.read("TAPRIX.CSV");
    EXPECT_EQ(lines[0].drill, "keyboard");
    EXPECT_EQ(lines[0].text, "cq de");
    EXPECT_EQ(lines[0].characters, 4);
    EXPECT_EQ(lines[0].end, "next");
    EXPECT_EQ(lines[1].text, "E E");
    EXPECT_EQ(lines[1].characters, 2);
    EXPECT_EQ(lines[1].end, "quit");
    EXPECT_EQ(lines[1].sound_ms, sounding_units("E E"));
}

// A run that sounds nothing leaves no record; with the record off none is
// ever written.
TEST(RecordOfDrills, NoRecordWhereNothingSoundedOrWhenOff) {
    {
        testing::TempFolder folder;
        folder.write("TAPRIX.DT", words_of(40, "WORD"));
        folder.write("TAPRIX.PAR", "2922\r\n800\r\n75\r\n5\r\n5\r\n0\r\n1\r\nTAPRIX.TXT\r\n");
        testing::FakePlatform fake;
        set_practice_record_file("TAPRIX.CSV");
        fake.type("5@9");  // keyboard sounding left at once, then quit
        fake.run_program();
        EXPECT_FALSE(folder.exists("TAPRIX.CSV"));
    }
    {
        testing::TempFolder folder;
        testing::FakePlatform fake;
        set_practice_record_file("TAPRIX.CSV");
        fake.run_program();  // no TAPRIX.DT: stops at once
        EXPECT_EQ(folder.file_names(), std::vector<std::string>{});
    }
    {
        testing::TempFolder folder;
        folder.write("TAPRIX.DT", words_of(10, "WORD"));  // too few: a fatal error at the start
        folder.write("TAPRIX.PAR", "2922\r\n800\r\n75\r\n5\r\n5\r\n0\r\n1\r\nTAPRIX.TXT\r\n");
        testing::FakePlatform fake;
        set_practice_record_file("TAPRIX.CSV");
        fake.run_program();
        EXPECT_EQ(folder.file_names(), (std::vector<std::string>{"TAPRIX.DT", "TAPRIX.PAR"}));
    }
    {
        testing::TempFolder folder;
        testing::FakePlatform fake;  // off, as every fake starts
        fake.type("E@");
        keyboard_sounding();
        EXPECT_EQ(folder.file_names(), std::vector<std::string>{});
    }
}

// The writer's own guarantees, through the fault injection of the files
// seam: a write that fails part-way leaves the file as it was, the failure is
// said once in one line and practice goes on, and the next item that can be
// written is; a line a crash cut off is removed before the next.
TEST_F(Record, AFailedWriteIsSaidOnceAndLeavesNoPartOfALine) {
    struct FaultsReset {
        ~FaultsReset() { set_file_faults(FileFaults{}); }
    } reset;
    folder.write("TAPRIX.CSV", record_header());
    FileFaults faults;
    faults.fail_append_with = ENOSPC;
    faults.append_bytes_before_failure = 40;
    set_file_faults(faults);
    fake.type("E\rT\rA\r@");
    keyboard_sounding();
    EXPECT_EQ(folder.read("TAPRIX.CSV"), record_header());
    const std::string said = "\n練習の記録 [TAPRIX.CSV] に書き込めません(ディスクに空きがありません)。記録せずに続けます\n";
    const std::string& out = fake.transcript();
    ASSERT_NE(out.find(said), std::string::npos) << out;
    EXPECT_EQ(out.find(said), out.rfind(said));
    EXPECT_EQ(fake.holds().size(), 1u);  // kept on the screen a moment, once
    EXPECT_EQ(fake.unit_pattern(), "3_1 3_3 3_1 1_3|0");  // every key still sounded

    set_file_faults(FileFaults{});
    folder.write("TAPRIX.CSV", record_header() + "2023-11-15T07:13:20.000+09:00,keyboard,,,,,,,75,800,\"TE");
    fake.type("M@");
    keyboard_sounding();
    const auto lines = items();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "M");
}

}  // namespace taprix
