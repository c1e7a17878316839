#include "io/vcdiff.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "io/file.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_dir.h"

namespace {

// ---- Hand-made deltas: the format's pieces, written as the RFC lays them out.

std::string integer(std::uint64_t value) {
    std::string digits(1, static_cast<char>(value & 0x7F));
    while ((value >>= 7) != 0) {
        digits.insert(digits.begin(), static_cast<char>(0x80 | (value & 0x7F)));
    }
    return digits;
}

const std::string kMagic("\xD6\xC3\xC4\x00", 4);

std::string header(int indicator = 0) {
    return kMagic + static_cast<char>(indicator);
}

// A window: `indicator` (0x01 names a source segment, 0x04 a checksum), then the delta encoding
// with the lengths that its sections have.
std::string window(int indicator, std::uint64_t segmentSize, std::uint64_t segmentPosition,
                   std::uint64_t targetSize, const std::string& data, const std::string& inst,
                   const std::string& addr, const std::string& checksum = "",
                   int deltaIndicator = 0) {
    const std::string encoding = integer(targetSize) + static_cast<char>(deltaIndicator) +
                                 integer(data.size()) + integer(inst.size()) +
                                 integer(addr.size()) + checksum + data + inst + addr;
    std::string out(1, static_cast<char>(indicator));
    if ((indicator & 0x03) != 0) {
        out += integer(segmentSize) + integer(segmentPosition);
    }
    return out + integer(encoding.size()) + encoding;
}

// A window that copies from the source segment [position, position + size).
std::string fromSource(std::uint64_t size, std::uint64_t position, std::uint64_t targetSize,
                       const std::string& data, const std::string& inst, const std::string& addr) {
    return window(0x01, size, position, targetSize, data, inst, addr);
}
// A window without a source segment.
std::string alone(std::uint64_t targetSize, const std::string& data, const std::string& inst,
                  const std::string& addr = "") {
    return window(0x00, 0, 0, targetSize, data, inst, addr);
}

// Instruction codes of the default table.
std::string add(std::uint64_t size) {
    return size >= 1 && size <= 17 ? std::string(1, static_cast<char>(size + 1))
                                   : "\x01" + integer(size);
}
std::string run(std::uint64_t size) {
    return std::string(1, '\0') + integer(size);
}
std::string copy(std::uint64_t size, int mode) {
    const int first = 19 + 16 * mode;
    return size >= 4 && size <= 18 ? std::string(1, static_cast<char>(first + size - 3))
                                   : std::string(1, static_cast<char>(first)) + integer(size);
}
std::string code(int index) {
    return std::string(1, static_cast<char>(index));
}
std::string checksum(std::uint32_t adler) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>(adler >> shift);
    }
    return out;
}

const std::string kSource = "0123456789abcdefghij";
const std::uint32_t kHelloAdler = 0x062C0215;  // Adler-32 of "hello"

DeltaStatus apply(const std::string& delta, const std::string& source, std::string& target,
                  std::uint64_t maxTargetSize = PACKAGE_MAX_SIZE) {
    return applyDelta(reinterpret_cast<const std::uint8_t*>(delta.data()), delta.size(),
                      reinterpret_cast<const std::uint8_t*>(source.data()), source.size(), target,
                      maxTargetSize);
}

class StringSource : public DeltaSource {
public:
    explicit StringSource(const std::string& bytes) : bytes_(bytes) {}
    std::uint64_t size() override { return bytes_.size(); }
    bool readAt(std::uint64_t offset, std::uint8_t* out, std::size_t count) override {
        if (failReads || offset + count > bytes_.size()) {
            return false;
        }
        std::memcpy(out, bytes_.data() + offset, count);
        return true;
    }
    bool failReads = false;

private:
    const std::string& bytes_;
};

// The delta pushed in pieces of `piece` bytes (0: in one piece).
DeltaStatus applyInPieces(const std::string& delta, const std::string& source, std::size_t piece,
                          RecordingSink& sink, std::uint64_t maxTargetSize = PACKAGE_MAX_SIZE) {
    StringSource bytes(source);
    VcdiffDecoder decoder(bytes, sink, maxTargetSize);
    const auto* data = reinterpret_cast<const std::uint8_t*>(delta.data());
    std::size_t done = 0;
    do {
        const std::size_t count = piece == 0 ? delta.size() : std::min(piece, delta.size() - done);
        if (!decoder.write(data + done, count)) {
            break;
        }
        done += count;
    } while (done < delta.size());
    return decoder.finish();
}

struct Case {
    const char* what;
    std::string delta;
    DeltaResult expected;
    std::string text;  // the target when applied, else a part of the reason
};

void expectCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        std::string target;
        const DeltaStatus status = apply(c.delta, kSource, target);
        EXPECT_EQ(status.result, c.expected) << c.what << ": " << status.reason;
        if (c.expected == DELTA_APPLIED) {
            EXPECT_STREQ(status.reason, "") << c.what;
            EXPECT_EQ(target, c.text) << c.what;
        } else {
            EXPECT_NE(std::string(status.reason).find(c.text), std::string::npos)
                << c.what << ": " << status.reason;
        }
        // A byte at a time, every header and section resumes where the last piece ended.
        RecordingSink sink;
        const DeltaStatus pieced = applyInPieces(c.delta, kSource, 1, sink);
        EXPECT_EQ(pieced.result, status.result) << c.what;
        EXPECT_STREQ(pieced.reason, status.reason) << c.what;
        if (c.expected == DELTA_APPLIED) {
            EXPECT_EQ(sink.content, c.text) << c.what;
        }
    }
}

TEST(Vcdiff, HandMadeDeltasThatApply) {
    const std::string h = header();
    expectCases({
        {"ADD", h + alone(5, "hello", add(5)), DELTA_APPLIED, "hello"},
        {"ADD with its size apart", h + alone(20, std::string(20, 'a'), add(20)), DELTA_APPLIED,
         std::string(20, 'a')},
        {"RUN", h + alone(4, "z", run(4)), DELTA_APPLIED, "zzzz"},
        {"empty window", h + alone(0, "", ""), DELTA_APPLIED, ""},
        {"COPY from the source", h + fromSource(20, 0, 4, "", copy(4, 0), integer(3)),
         DELTA_APPLIED, "3456"},
        {"a segment further in", h + fromSource(10, 10, 4, "", copy(4, 0), integer(2)),
         DELTA_APPLIED, "cdef"},
        {"COPY overlapping what it makes (HERE)",
         h + alone(7, "ab", add(2) + copy(5, 1), integer(2)), DELTA_APPLIED, "abababa"},
        {"period of 3, size apart", h + alone(23, "xyz", add(3) + copy(20, 0), integer(0)),
         DELTA_APPLIED, "xyzxyzxyzxyzxyzxyzxyzxy"},
        {"COPY from the window after the segment",
         h + fromSource(4, 0, 8, "", copy(4, 0) + copy(4, 0), integer(0) + integer(4)),
         DELTA_APPLIED, "01230123"},
        {"near cache",
         h + fromSource(20, 0, 8, "", copy(4, 0) + copy(4, 2), integer(5) + integer(3)),
         DELTA_APPLIED, "567889ab"},
        {"same cache", h + fromSource(20, 0, 8, "", copy(4, 0) + copy(4, 6), integer(7) + "\x07"),
         DELTA_APPLIED, "789a789a"},
        {"ADD 1 + COPY 4 SELF (163)", h + fromSource(20, 0, 5, "!", code(163), integer(0)),
         DELTA_APPLIED, "!0123"},
        {"ADD 4 + COPY 6 mode 5 (234)",
         h + fromSource(20, 0, 14, "!!!!", copy(4, 0) + code(234), integer(6) + integer(1)),
         DELTA_APPLIED, "6789!!!!123456"},
        {"COPY 4 mode 8 + ADD 1 (255)",
         h + fromSource(20, 0, 5, "!", code(255), std::string(1, '\0')), DELTA_APPLIED, "0123!"},
        {"two windows, two targets", h + alone(2, "ab", add(2)) + alone(3, "c", run(3)),
         DELTA_APPLIED, "abccc"},
        {"checksum", h + window(0x04, 0, 0, 5, "hello", add(5), "", checksum(kHelloAdler)),
         DELTA_APPLIED, "hello"},
        {"application header skipped", header(0x04) + integer(3) + "a/b" + alone(1, "x", add(1)),
         DELTA_APPLIED, "x"},
        {"empty application header", header(0x04) + integer(0) + alone(1, "x", add(1)),
         DELTA_APPLIED, "x"},
    });
}

TEST(Vcdiff, HandMadeDeltasThatAreRefused) {
    const std::string h = header();
    const std::string hello = alone(5, "hello", add(5));
    std::string beyond64(1, '\x82');  // 2 * 128^9 = 2^64
    beyond64 += std::string(8, '\x80') + std::string(1, '\0');
    std::string elevenDigits = std::string(10, '\x80') + std::string(1, '\x01');
    expectCases({
        {"empty", "", DELTA_DAMAGED, "ends inside its header"},
        {"bad magic", std::string("\xD6\xC3\xC5\x00\x00", 5) + hello, DELTA_DAMAGED,
         "not a VCDIFF delta"},
        {"another version", std::string("\xD6\xC3\xC4\x01\x00", 5) + hello, DELTA_DAMAGED,
         "not a VCDIFF delta"},
        {"cut in the magic", kMagic.substr(0, 3), DELTA_DAMAGED, "ends inside its header"},
        {"header's unknown bits", header(0x08) + hello, DELTA_DAMAGED, "header's indicator"},
        {"secondary compressor", header(0x01) + "\x02" + hello, DELTA_UNSUPPORTED,
         "VCD_DECOMPRESS"},
        {"own code table", header(0x02) + integer(2) + "\x04\x03" + hello, DELTA_UNSUPPORTED,
         "VCD_CODETABLE"},
        {"application header too long", header(0x04) + integer(65537), DELTA_UNSUPPORTED,
         "application header"},
        {"cut in the application header", header(0x04) + integer(10) + "abc", DELTA_DAMAGED,
         "ends inside its header"},
        {"no window", h, DELTA_DAMAGED, "no window"},
        {"window's unknown bits", h + "\x08" + hello.substr(1), DELTA_DAMAGED,
         "window's indicator"},
        {"source and target segment", h + window(0x03, 1, 0, 1, "", copy(4, 0), ""), DELTA_DAMAGED,
         "both"},
        {"target segment", h + window(0x02, 1, 0, 1, "x", add(1), ""), DELTA_UNSUPPORTED,
         "VCD_TARGET"},
        {"cut in an integer", h + "\x01\x80", DELTA_DAMAGED, "ends inside a window"},
        {"integer beyond 64 bits", h + "\x01" + beyond64, DELTA_DAMAGED, "beyond 64 bits"},
        {"integer of 11 digits", h + "\x01" + elevenDigits, DELTA_DAMAGED, "beyond 64 bits"},
        {"segment longer than the source", h + fromSource(21, 0, 1, "x", add(1), ""),
         DELTA_WRONG_SOURCE, "source segment"},
        {"segment past the source's end", h + fromSource(10, 11, 1, "x", add(1), ""),
         DELTA_WRONG_SOURCE, "source segment"},
        {"window above the bound", h + alone(DELTA_MAX_WINDOW + 1, "z", run(DELTA_MAX_WINDOW + 1)),
         DELTA_UNSUPPORTED, "16 MiB"},
        {"sections above the bound",
         h + std::string(1, '\0') + integer(DELTA_MAX_SECTIONS + 20) + integer(1) +
             std::string(1, '\0') + integer(DELTA_MAX_SECTIONS + 1) + integer(0) + integer(0),
         DELTA_UNSUPPORTED, "24 MiB"},
        {"sections above the bound together",
         h + std::string(1, '\0') + integer(DELTA_MAX_SECTIONS + 20) + integer(1) +
             std::string(1, '\0') + integer(DELTA_MAX_SECTIONS) + integer(1) + integer(0),
         DELTA_UNSUPPORTED, "24 MiB"},
        {"sections packed", h + window(0, 0, 0, 5, "hello", add(5), "", "", 0x01),
         DELTA_UNSUPPORTED, "secondary compressor"},
        {"delta indicator's unknown bits", h + window(0, 0, 0, 5, "hello", add(5), "", "", 0x08),
         DELTA_DAMAGED, "delta indicator"},
        {"encoding length too long",
         h + std::string(1, '\0') + integer(13) + integer(5) + std::string(1, '\0') +
             "\x05\x01\x00" + "hello" + add(5) + "?",
         DELTA_DAMAGED, "length differs"},
        {"encoding length too short",
         h + std::string(1, '\0') + integer(10) + integer(5) + std::string(1, '\0') +
             "\x05\x01\x00" + "hello" + add(5),
         DELTA_DAMAGED, "length differs"},
        {"COPY beyond the source", h + fromSource(20, 0, 4, "", copy(4, 0), integer(20)),
         DELTA_DAMAGED, "address is beyond"},
        {"COPY of the byte it makes", h + alone(4, "", copy(4, 0), integer(0)), DELTA_DAMAGED,
         "address is beyond"},
        {"COPY from the source into the window",
         h + fromSource(20, 0, 4, "", copy(4, 0), integer(18)), DELTA_DAMAGED,
         "from the source segment into"},
        {"HERE before the segment", h + fromSource(4, 0, 4, "", copy(4, 1), integer(5)),
         DELTA_DAMAGED, "address is beyond"},
        {"near beyond here",
         h + fromSource(4, 0, 8, "", copy(4, 0) + copy(4, 2), integer(0) + integer(8)),
         DELTA_DAMAGED, "address is beyond"},
        {"address cut short", h + fromSource(20, 0, 4, "", copy(4, 0), ""), DELTA_DAMAGED,
         "address is cut short"},
        {"same address cut short", h + fromSource(20, 0, 4, "", copy(4, 6), ""), DELTA_DAMAGED,
         "address is cut short"},
        {"ADD beyond the data", h + alone(5, "hell", add(5)), DELTA_DAMAGED, "ADD runs past"},
        {"RUN beyond the data", h + alone(4, "", run(4)), DELTA_DAMAGED, "RUN runs past"},
        {"instructions past the window", h + alone(3, "hello", add(5)), DELTA_DAMAGED,
         "past the end of their window"},
        {"window longer than its instructions", h + alone(6, "hello", add(5)), DELTA_DAMAGED,
         "end before its end"},
        {"data no instruction uses", h + alone(5, "hello!", add(5)), DELTA_DAMAGED,
         "no instruction uses"},
        {"address no instruction uses", h + alone(5, "hello", add(5), integer(0)), DELTA_DAMAGED,
         "no instruction uses"},
        {"size cut short", h + alone(5, "hello", "\x01\x85"), DELTA_DAMAGED, "size is cut short"},
        {"cut in the sections", h + hello.substr(0, hello.size() - 1), DELTA_DAMAGED,
         "ends inside a window"},
        {"cut after a window", h + hello + hello.substr(0, 3), DELTA_DAMAGED,
         "ends inside a window"},
        {"checksum of another source",
         h + window(0x05, 5, 0, 5, "", copy(5, 0), integer(0), checksum(kHelloAdler)),
         DELTA_WRONG_SOURCE, "Adler-32"},
        {"checksum without a source",
         h + window(0x04, 0, 0, 5, "hellO", add(5), "", checksum(kHelloAdler)), DELTA_DAMAGED,
         "Adler-32"},
    });
}

TEST(Vcdiff, TargetWindowUpToTheBound) {
    const std::string delta =
        header() + alone(DELTA_MAX_WINDOW, "z", run(DELTA_MAX_WINDOW)) + alone(1, "y", add(1));
    RecordingSink sink;
    ASSERT_EQ(applyInPieces(delta, "", 0, sink, UINT64_MAX).result, DELTA_APPLIED);
    EXPECT_EQ(sink.content.size(), DELTA_MAX_WINDOW + 1u);
    EXPECT_EQ(sink.content.find_first_not_of('z'), DELTA_MAX_WINDOW);
    EXPECT_EQ(sink.pieces, 2);
    EXPECT_EQ(sink.largestPiece, DELTA_MAX_WINDOW);
}

TEST(Vcdiff, TargetSizeLimit) {
    const std::string delta = header() + alone(3, "abb", add(2) + run(1)) + alone(2, "cd", add(2));
    std::string target;
    EXPECT_EQ(apply(delta, "", target, 5).result, DELTA_DAMAGED);
    EXPECT_EQ(apply(delta, "", target, 6).result, DELTA_APPLIED);
    EXPECT_EQ(target, "abbcd");
}

TEST(Vcdiff, SinkAndSourceFailures) {
    const std::string delta = header() + fromSource(20, 0, 4, "", copy(4, 0), integer(3));
    {
        RecordingSink sink;
        sink.refuseBegin = true;
        const DeltaStatus status = applyInPieces(delta, kSource, 0, sink);
        EXPECT_EQ(status.result, DELTA_TARGET_UNCREATABLE);
        EXPECT_EQ(sink.begins, 1);
    }
    {
        RecordingSink sink;
        sink.refuseAfter = 0;
        EXPECT_EQ(applyInPieces(delta, kSource, 0, sink).result, DELTA_WRITE_FAILED);
        EXPECT_EQ(sink.stated, PACKAGE_SIZE_UNKNOWN);
    }
    {
        StringSource source(kSource);
        source.failReads = true;
        RecordingSink sink;
        VcdiffDecoder decoder(source, sink);
        EXPECT_FALSE(
            decoder.write(reinterpret_cast<const std::uint8_t*>(delta.data()), delta.size()));
        EXPECT_EQ(decoder.finish().result, DELTA_SOURCE_UNREADABLE);
        // Refused once, refused for good.
        EXPECT_FALSE(decoder.write(reinterpret_cast<const std::uint8_t*>(delta.data()), 1));
        EXPECT_EQ(decoder.finish().result, DELTA_SOURCE_UNREADABLE);
    }
    {
        // Nothing is begun before the header is whole and accepted.
        RecordingSink sink;
        EXPECT_EQ(applyInPieces(header(0x01), kSource, 0, sink).result, DELTA_UNSUPPORTED);
        EXPECT_EQ(sink.begins, 0);
    }
}

// ---- xdelta3 as the oracle: it encodes, this decoder must give back the target byte for byte.

// Bytes with some structure (a few letters, words that repeat), so that the encoder finds both
// matches and new data.
std::string sampleBytes(std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<char>((x >> 16) % 11 + 'a');
    }
    return out;
}

std::string xdelta3Skip() {
#ifdef _WIN32
    return "xdelta3 is a Linux program: under wine only the hand-made deltas run";
#else
    static const bool present = std::system("xdelta3 -V >/dev/null 2>&1") == 0;
    return present ? "" : "xdelta3 is not installed (scripts/deps installs it)";
#endif
}

// The delta that `xdelta3 -e OPTIONS` writes for `target` against `source`.
std::string xdelta3(const std::string& source, const std::string& target,
                    const std::string& options) {
    TempDir dir;
    writeFile(dir.file("source"), source);
    writeFile(dir.file("target"), target);
    const std::string command = "xdelta3 -e -f " + options + " -s '" + dir.file("source") + "' '" +
                                dir.file("target") + "' '" + dir.file("delta") + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return readFile(dir.file("delta"));
}

const char kPlain[] = "-A -S none -n";

struct OracleCase {
    const char* what;
    std::string source;
    std::string target;
    std::string options;
};

std::vector<OracleCase> oracleCases() {
    const std::string base = sampleBytes(200000, 1);
    std::string edited = base;
    for (std::size_t at : {17u, 5000u, 99999u, 150001u, 199990u}) {
        edited[at] = static_cast<char>(edited[at] ^ 0x20);
    }
    std::string inserted = base;
    inserted.insert(100000, sampleBytes(5000, 2));
    std::string deleted = base;
    deleted.erase(60000, 7000);
    std::string moved = base.substr(120000, 30000) + base.substr(30000, 90000) +
                        base.substr(0, 30000) + base.substr(150000);
    std::string runs = std::string(70000, '\0') + base.substr(0, 1000);
    for (int i = 0; i < 10000; ++i) {
        runs += "abc";
    }
    runs += std::string(300, 'q') + base.substr(500, 20000);
    // Several windows of 64 KiB, each against a source segment of its own.
    const std::string large = sampleBytes(3 << 20, 3);
    std::string largeEdited = large;
    for (std::size_t at = 1000; at < largeEdited.size(); at += 300007) {
        largeEdited.replace(at, 40, sampleBytes(40, static_cast<std::uint32_t>(at)));
    }
    largeEdited.insert(2000000, "a few new bytes");
    return {
        {"small edits", base, edited, kPlain},
        {"insertion", base, inserted, kPlain},
        {"deletion", base, deleted, kPlain},
        {"moved blocks", base, moved, kPlain},
        {"empty source", "", base, kPlain},
        {"empty target", base, "", kPlain},
        {"both empty", "", "", kPlain},
        {"unrelated target", base, sampleBytes(50000, 9), kPlain},
        {"runs and repeats", base, runs, kPlain},
        {"with checksums", base, edited, "-A -S none"},
        {"with an application header", base, inserted, "-S none -n"},
        {"several windows", large, largeEdited, "-A -S none -W 65536"},
        {"a few MiB in one window", large, largeEdited, kPlain},
    };
}

TEST(VcdiffOracle, XdeltaDeltasRebuildTheirTargets) {
    const std::string skip = xdelta3Skip();
    if (!skip.empty()) {
        GTEST_SKIP() << skip;
    }
    for (const OracleCase& c : oracleCases()) {
        const std::string delta = xdelta3(c.source, c.target, c.options);
        std::string target;
        const DeltaStatus status = apply(delta, c.source, target);
        ASSERT_EQ(status.result, DELTA_APPLIED) << c.what << ": " << status.reason;
        EXPECT_TRUE(target == c.target) << c.what;
        // In pieces of an odd size, every window resumes across pieces.
        RecordingSink sink;
        ASSERT_EQ(applyInPieces(delta, c.source, 4093, sink).result, DELTA_APPLIED) << c.what;
        EXPECT_TRUE(sink.content == c.target) << c.what;
        if (c.options.find("-W 65536") != std::string::npos) {
            EXPECT_GT(sink.pieces, 40) << c.what;
            EXPECT_LE(sink.largestPiece, 65536u) << c.what;
        }
    }
}

TEST(VcdiffOracle, ChecksumsTellAnotherSource) {
    const std::string skip = xdelta3Skip();
    if (!skip.empty()) {
        GTEST_SKIP() << skip;
    }
    const std::string source = sampleBytes(100000, 4);
    std::string target = source;
    target.replace(50000, 10, "0123456789");
    std::string other = source;
    other[70000] = static_cast<char>(other[70000] ^ 1);
    std::string rebuilt;
    EXPECT_EQ(apply(xdelta3(source, target, "-A -S none"), other, rebuilt).result,
              DELTA_WRONG_SOURCE);
    // Without checksums the same delta gives a wrong target that nothing can tell.
    EXPECT_EQ(apply(xdelta3(source, target, kPlain), other, rebuilt).result, DELTA_APPLIED);
    EXPECT_NE(rebuilt, target);
}

// ---- Patch files: a delta packed as a package, applied from file to file.

class PatchFiles : public ::testing::Test {
protected:
    std::string put(const std::string& name, const std::string& bytes) {
        writeFile(dir.file(name), bytes);
        return dir.file(name);
    }
    std::string putPatch(const std::string& name, const std::string& delta) {
        std::string package;
        EXPECT_TRUE(packPackage(delta.data(), static_cast<std::uint32_t>(delta.size()), package));
        return put(name, package);
    }

    TempDir dir;
};

TEST_F(PatchFiles, RebuildsTheTargetReadingTheSourceAtItsOffsets) {
    // Copies from the source forwards, backwards and from far on, in two windows.
    std::string source = sampleBytes(300000, 5);
    const std::string delta =
        header() +
        fromSource(300000, 0, 26, "new", copy(8, 0) + copy(5, 0) + add(3) + copy(10, 0),
                   integer(250000) + integer(7) + integer(299990)) +
        fromSource(100, 1000, 104, "", copy(100, 0) + copy(4, 1), integer(0) + integer(100));
    const std::string expected = source.substr(250000, 8) + source.substr(7, 5) + "new" +
                                 source.substr(299990, 10) + source.substr(1000, 100) +
                                 source.substr(1000, 4);
    const std::string patch = putPatch("p.vcdiff.lzma", delta);
    put("target", "old content, longer than the new one by a good deal: " + std::string(200, 'x'));
    const DeltaStatus status = applyPatchFile(patch, put("source", source), dir.file("target"));
    ASSERT_EQ(status.result, DELTA_APPLIED) << status.reason;
    EXPECT_EQ(readFile(dir.file("target")), expected);
    // Into any sink, within a limit on the target.
    RecordingSink sink;
    ASSERT_EQ(applyPatchFile(patch, dir.file("source"), sink, expected.size() + 1).result,
              DELTA_APPLIED);
    EXPECT_EQ(sink.content, expected);
    EXPECT_EQ(sink.stated, PACKAGE_SIZE_UNKNOWN);
    RecordingSink limited;
    EXPECT_EQ(applyPatchFile(patch, dir.file("source"), limited, expected.size()).result,
              DELTA_DAMAGED);
}

TEST_F(PatchFiles, XdeltaPatchOfSeveralWindows) {
    const std::string skip = xdelta3Skip();
    if (!skip.empty()) {
        GTEST_SKIP() << skip;
    }
    const std::string source = sampleBytes(2 << 20, 6);
    std::string target = source.substr(1 << 20) + source.substr(0, 1 << 20);
    target.insert(123456, "inserted");
    const std::string patch = putPatch("p", xdelta3(source, target, "-A -S none -n -W 262144"));
    const DeltaStatus status = applyPatchFile(patch, put("source", source), dir.file("target"));
    ASSERT_EQ(status.result, DELTA_APPLIED) << status.reason;
    EXPECT_TRUE(readFile(dir.file("target")) == target);
}

TEST_F(PatchFiles, FailuresOfThePatchTheSourceAndTheTarget) {
    const std::string good = header() + fromSource(20, 0, 4, "", copy(4, 0), integer(3));
    const std::string patch = putPatch("good", good);
    const std::string source = put("source", kSource);
    // Long enough that the delta's header comes out of the package before its cut.
    const std::string longer = header() + alone(50000, sampleBytes(50000, 7), add(50000));
    std::string package;
    ASSERT_TRUE(packPackage(longer.data(), static_cast<std::uint32_t>(longer.size()), package));
    const std::string truncated = put("truncated", package.substr(0, package.size() / 2));
    const std::string notPacked = put("not-packed", good);
    const std::string wrongSource =
        putPatch("wrong", header() + fromSource(21, 0, 1, "x", add(1), ""));
    const std::string cut = putPatch("cut", good.substr(0, good.size() - 1));
    ASSERT_TRUE(makeDirectories(dir.file("folder")));
    struct FileCase {
        const char* what;
        std::string patch;
        std::string source;
        std::string target;
        DeltaResult expected;
        bool targetExists;  // afterwards
    } cases[] = {
        {"missing source", patch, dir.file("none"), dir.file("t1"), DELTA_SOURCE_UNREADABLE, false},
        {"missing patch", dir.file("none"), source, dir.file("t2"), DELTA_UNREADABLE, false},
        {"damaged package", truncated, source, dir.file("t3"), DELTA_DAMAGED, true},
        {"not a package", notPacked, source, dir.file("t4"), DELTA_DAMAGED, false},
        {"source too short", wrongSource, source, dir.file("t5"), DELTA_WRONG_SOURCE, true},
        {"delta cut short", cut, source, dir.file("t6"), DELTA_DAMAGED, true},
        {"target in a missing folder", patch, source, dir.file("none/t7"), DELTA_TARGET_UNCREATABLE,
         false},
        {"a folder as the target", patch, source, dir.file("folder"), DELTA_TARGET_UNCREATABLE,
         true},
    };
    for (const FileCase& c : cases) {
        const DeltaStatus status = applyPatchFile(c.patch, c.source, c.target);
        EXPECT_EQ(status.result, c.expected) << c.what << ": " << status.reason;
        EXPECT_NE(std::string(status.reason), "") << c.what;
        EXPECT_EQ(fileExists(c.target), c.targetExists) << c.what;
    }
}

TEST_F(PatchFiles, FullDiskIsAWriteFailure) {
    VFile full;
    if (!full.open("/dev/full", VFILE_WRITE)) {
        GTEST_SKIP() << "no /dev/full on this system";
    }
    const std::string patch = putPatch("p", header() + alone(100000, "z", run(100000)));
    const DeltaStatus status = applyPatchFile(patch, put("source", ""), "/dev/full");
    EXPECT_EQ(status.result, DELTA_WRITE_FAILED) << status.reason;
}

}  // namespace
