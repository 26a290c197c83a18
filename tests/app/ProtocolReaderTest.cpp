// Reading a protocol back: every path byte for byte as it was written, the
// files each run moved, and what is no protocol.
#include <gtest/gtest.h>

#include "ActionProtocol.h"
#include "Errors.h"
#include "ProtocolReader.h"

namespace warolin {
namespace {

// Builds protocol texts with the program's own line functions and hands them to the reader, so
// that writer and reader are checked against each other. Start and Line each return one line with
// a fixed time and a line end; a test joins them, the start line first, and ParseProtocol turns
// the text into runs whose deletions are matched with earlier copies. The closing test pins the
// written lines character by character, which the round trips alone would not do.
std::string Start(const std::string& source, const std::string& target, bool all = true) {
    RunStart start;
    start.program = "warolin-cli";
    start.settings.SourceDir = source;
    start.settings.TargetDir = target;
    // Decides how the reader takes a deletion without a copy: as a problem in a run of all steps,
    // as nothing to report otherwise.
    start.autoAll = all;
    return StartLine(start, "2026-12-15T03:00:01.902+01:00") + "\n";
}

std::string Line(ActionRecord::Kind kind, const std::string& source, const std::string& target,
                 std::uint64_t size, bool existing = false) {
    ActionRecord record;
    record.kind = kind;
    record.source = source;
    record.target = target;
    record.size = size;
    record.existing = existing;
    // Directory lines leave the times unset. The two values differ, so a reader that swapped
    // last-write and access time would be noticed.
    if (kind == ActionRecord::Kind::Copy || kind == ActionRecord::Kind::Delete) {
        record.mtimeNs = 1754388000123456789;
        record.atimeNs = 1754388000987654321;
    }
    if (kind == ActionRecord::Kind::Copy)
        record.checksum = "6f49e16d7b584699200d38b551788666";
    return ProtocolLine(record, "2026-12-15T03:00:02.511+01:00") + "\n";
}

TEST(ProtocolReaderTest, EveryPathComesBackByteForByte) {
    // Besides plain names the list has bytes that are no UTF-8, a surrogate encoded as if it were
    // a character, characters that JSON must escape, and a valid four-byte character.
    for (const std::string& path :
         {std::string("/q/plain.txt"), std::string("/q/an Anna.doc"), std::string("/q/Ü\xff\x80z"),
          std::string("/q/\xed\xa0\x80 (a surrogate in UTF-8)"), std::string("/q/\"\\\n\t\x01"),
          std::string("/q/\xf0\x9f\x91\x8d")}) {
        // JsonString returns the text with its quotes, while the decoder takes what stands between
        // them, so one character is cut off at each end.
        const std::string json = JsonString(path);
        std::string back;
        ASSERT_TRUE(DecodeProtocolPath(json.substr(1, json.size() - 2), back)) << json;
        EXPECT_EQ(back, path) << json;
    }
    std::string back;
    // A pair of escapes stays the character it is; an escaped backslash
    // before "udcff" is no escape.
    ASSERT_TRUE(DecodeProtocolPath("\\ud83d\\udc4d", back));
    // The pair gives 0x10000 + (0x3d << 10) + 0x4d = 0x1f44d, whose UTF-8 form is these four
    // bytes.
    EXPECT_EQ(back, "\xf0\x9f\x91\x8d");
    ASSERT_TRUE(DecodeProtocolPath("a\\\\udcff", back));
    EXPECT_EQ(back, "a\\udcff");
    // A lone escape from this range carries one raw byte: 0xdcff - 0xdc00 = 0xff. Capital hex
    // digits count the same.
    ASSERT_TRUE(DecodeProtocolPath("\\uDCFF", back));
    EXPECT_EQ(back, "\xff");
    EXPECT_FALSE(DecodeProtocolPath("a\\u0000b", back)); // no path holds a NUL
    // It would give 0x41, the letter A, which is written as itself and so never needs this form.
    EXPECT_FALSE(DecodeProtocolPath("\\udc41", back));   // no byte that was escaped
}

TEST(ProtocolReaderTest, ACopyThenItsDeletionIsAFileMoved) {
    // The first copy's archive name ends in "_", so the archive path has to come from the copy's
    // line and cannot be derived from the source name. b.txt is recorded with an existing archive
    // copy, and its deletion still makes it a file moved.
    const std::string text =
        Start("/q", "/z") + Line(ActionRecord::Kind::MakeDirectory, "/z/B", {}, 0) +
        Line(ActionRecord::Kind::Copy, "/q/B/a\xff.txt", "/z/B/a\xff.txt_", 5) +
        Line(ActionRecord::Kind::Copy, "/q/b.txt", "/z/b.txt", 7, true) +
        Line(ActionRecord::Kind::Copy, "/q/c.txt", "/z/c.txt", 9) +
        Line(ActionRecord::Kind::Delete, "/q/B/a\xff.txt", {}, 5) +
        Line(ActionRecord::Kind::Delete, "/q/b.txt", {}, 7);
    ProtocolRuns runs;
    std::string error;
    ASSERT_TRUE(ParseProtocol(text, runs, error)) << error;
    ASSERT_EQ(runs.runs.size(), 1u);
    const MovedRun& run = runs.runs[0];
    EXPECT_EQ(run.sourceRoot, "/q");
    EXPECT_EQ(run.targetRoot, "/z");
    EXPECT_EQ(run.madeDirectories, std::vector<std::string>{"/z/B"});
    // c.txt was copied but not deleted: it is no file moved.
    ASSERT_EQ(run.files.size(), 2u);
    EXPECT_EQ(run.files[0].source, "/q/B/a\xff.txt");
    EXPECT_EQ(run.files[0].archive, "/z/B/a\xff.txt_");
    EXPECT_EQ(run.files[0].size, 5u);
    EXPECT_EQ(run.files[0].mtimeNs, 1754388000123456789);
    EXPECT_EQ(run.files[0].atimeNs, 1754388000987654321);
    // The lines record one last-write time for the file, so both fields hold the same value here.
    EXPECT_EQ(run.files[0].originalMtimeNs, 1754388000123456789);
    EXPECT_EQ(run.files[0].checksum, "6f49e16d7b584699200d38b551788666");
    EXPECT_EQ(run.files[1].archive, "/z/b.txt");
    EXPECT_TRUE(runs.warnings.empty());
}

TEST(ProtocolReaderTest, ADeletionWithoutItsCopyInARunOfAllIsNamed) {
    ProtocolRuns runs;
    std::string error;
    ASSERT_TRUE(ParseProtocol(Start("/q", "/z") + Line(ActionRecord::Kind::Delete, "/q/a", {}, 1),
                              runs, error));
    ASSERT_EQ(runs.runs.at(0).files.size(), 1u);
    // The file stays in the list with a problem attached, so a caller can name it instead of
    // passing over it in silence.
    EXPECT_EQ(runs.runs[0].files[0].problem, EntryErrc::NoCopyRecorded);
    // -L alone deletes without copies: nothing to put back.
    ASSERT_TRUE(ParseProtocol(
        Start("/q", "/z", false) + Line(ActionRecord::Kind::Delete, "/q/a", {}, 1), runs, error));
    EXPECT_TRUE(runs.runs.at(0).files.empty());
}

TEST(ProtocolReaderTest, CutLinesAreSkippedOtherGarbageIsRefused) {
    const std::string run = Start("/q", "/z") + Line(ActionRecord::Kind::Copy, "/q/a", "/z/a", 1) +
                            Line(ActionRecord::Kind::Delete, "/q/a", {}, 1);
    ProtocolRuns runs;
    std::string error;
    // The last line cut short by a kill.
    ASSERT_TRUE(ParseProtocol(run + "{\"zeit\":\"2026", runs, error)) << error;
    ASSERT_EQ(runs.warnings.size(), 1u);
    EXPECT_EQ(runs.warnings[0],
              "Zeile 4 ist unvollständig (ein abgebrochener Lauf) und wird übersprungen");
    EXPECT_EQ(runs.runs.at(0).files.size(), 1u);
    // Cut, and the next run's line end after it.
    ASSERT_TRUE(ParseProtocol(run + "{\"zeit\":\"2026\n" + run, runs, error)) << error;
    // The objects still held one run and one warning from the parse before. Counts of one warning
    // and two runs show that each parse starts afresh and does not append.
    EXPECT_EQ(runs.warnings.size(), 1u);
    EXPECT_EQ(runs.runs.size(), 2u);
    // Anything else is no protocol.
    EXPECT_FALSE(ParseProtocol(run + "kaputt\n" + Line(ActionRecord::Kind::Copy, "/q/b", "/z/b", 1),
                               runs, error));
    // The cut lines above begin as an entry does; this one does not, and the valid line after it
    // does not save the text.
    EXPECT_EQ(error, "Zeile 4 ist kein Eintrag eines Warolin-Protokolls");
    EXPECT_FALSE(ParseProtocol("", runs, error));
    EXPECT_EQ(error, "Kein Warolin-Protokoll: es enthält keinen Lauf");
    EXPECT_FALSE(ParseProtocol("{\"aktion\":\"kopie\"}\n", runs, error));
    EXPECT_EQ(error, "Kein Warolin-Protokoll: die erste Zeile ist nicht der Start eines Laufs");
    EXPECT_FALSE(ParseProtocol(
        Start("/q", "/z") + "{\"aktion\":\"loeschung\",\"ergebnis\":\"ok\"}\n", runs, error));
    // This line is complete, so a missing field is an error and is not excused as a line cut
    // short.
    EXPECT_EQ(error, "Zeile 2: das Feld \"quelle\" fehlt oder ist ungültig");
}

TEST(ProtocolReaderTest, AFilePutBackLaterIsNoLongerMoved) {
    // Putting back reverses the roles: the source is now the archive path and the target the
    // original name. The reader has to match them crosswise with the copy recorded earlier.
    ActionRecord putBack;
    putBack.kind = ActionRecord::Kind::PutBack;
    putBack.source = "/z/a";
    putBack.target = "/q/a";
    putBack.size = 1;
    const std::string text = Start("/q", "/z") + Line(ActionRecord::Kind::Copy, "/q/a", "/z/a", 1) +
                             Line(ActionRecord::Kind::Delete, "/q/a", {}, 1) +
                             PutBackStartLine({"warolin-cli", "/p.jsonl", 1}, "2026") + "\n" +
                             ProtocolLine(putBack, "2026") + "\n";
    ProtocolRuns runs;
    std::string error;
    ASSERT_TRUE(ParseProtocol(text, runs, error)) << error;
    // The start line of a put-back adds no run of its own; it only takes files away from the run
    // that moved them.
    ASSERT_EQ(runs.runs.size(), 1u);
    EXPECT_TRUE(runs.runs[0].files.empty());
}

} // namespace
} // namespace warolin

namespace warolin {
namespace {

// Whole lines are compared, so the order and spelling of the keys are part of what is fixed here.
// The time is passed in as "T" and must appear unchanged.
TEST(ProtocolLineTest, TheLinesOfAMoveCarryTimesAndChecksumAfterTheEightFields) {
    ActionRecord record;
    record.kind = ActionRecord::Kind::Copy;
    record.source = "/q/a";
    record.target = "/z/a";
    record.size = 3;
    record.mtimeNs = 1754388000123456789;
    // A negative value is a time before 1970 and has to be written as it is.
    record.atimeNs = -5;
    record.checksum = "06b05ab6733a618578af5f94892f3950";
    EXPECT_EQ(ProtocolLine(record, "T"),
              "{\"zeit\":\"T\",\"aktion\":\"kopie\",\"quelle\":\"/q/a\",\"ziel\":\"/z/a\","
              "\"groesse\":3,\"ergebnis\":\"ok\",\"meldung\":null,\"errno\":null,"
              "\"mtime_ns\":1754388000123456789,\"atime_ns\":-5,"
              "\"xxh3\":\"06b05ab6733a618578af5f94892f3950\"}");
    record.kind = ActionRecord::Kind::PutBack;
    // Without a checksum and times their keys vanish from the line, whereas "meldung" and "errno"
    // stay and hold null.
    record.checksum.clear();
    record.mtimeNs.reset();
    record.atimeNs.reset();
    EXPECT_EQ(ProtocolLine(record, "T"),
              "{\"zeit\":\"T\",\"aktion\":\"zuruecklegen\",\"quelle\":\"/q/a\",\"ziel\":\"/z/a\","
              "\"groesse\":3,\"ergebnis\":\"ok\",\"meldung\":null,\"errno\":null}");
    // The protocol's path appears twice, as the source and under "zuruecklegen". The version macro
    // is joined to the neighbouring literals, so it must be a string literal itself.
    EXPECT_EQ(PutBackStartLine({"warolin-cli", "/p.jsonl", 7}, "T"),
              "{\"zeit\":\"T\",\"aktion\":\"start\",\"quelle\":\"/p.jsonl\",\"ziel\":null,"
              "\"groesse\":0,\"ergebnis\":\"ok\",\"meldung\":null,\"errno\":null,"
              "\"programm\":\"warolin-cli\",\"version\":\"" WAROLIN_VERSION "\",\"pid\":7,"
              "\"zuruecklegen\":\"/p.jsonl\"}");
}

} // namespace
} // namespace warolin
