#include "io/vcdiff.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "io/file.h"

namespace {

// Hdr_Indicator bits; VCD_APPHEADER is xdelta3's.
const std::uint8_t VCD_DECOMPRESS = 0x01;
const std::uint8_t VCD_CODETABLE = 0x02;
const std::uint8_t VCD_APPHEADER = 0x04;
// Win_Indicator bits; VCD_ADLER32 is xdelta3's.
const std::uint8_t VCD_SOURCE = 0x01;
const std::uint8_t VCD_TARGET = 0x02;
const std::uint8_t VCD_ADLER32 = 0x04;
// Delta_Indicator bits, each a section packed by a secondary compressor.
const std::uint8_t VCD_SECTIONS_PACKED = 0x07;

const std::uint8_t kMagic[4] = {0xD6, 0xC3, 0xC4, 0x00};

enum Instruction : std::uint8_t { NOOP, ADD, RUN, COPY };

struct Half {
    Instruction type;
    std::uint8_t size;  // 0: the size follows in the instructions section
    std::uint8_t mode;
};
struct Code {
    Half first;
    Half second;
};
using CodeTable = std::array<Code, 256>;

// The default code table's address cache: 4 near slots and 3 * 256 same slots, so modes 0 and 1
// (VCD_SELF, VCD_HERE), 2 to 5 (near) and 6 to 8 (same).
const int kNearSlots = 4;
const int kSameSlots = 3 * 256;
const int kFirstSameMode = 2 + kNearSlots;
const int kModes = kFirstSameMode + 3;

// The default code table as the lines of its depiction in the RFC, in index order.
constexpr CodeTable defaultCodeTable() {
    CodeTable table{};
    int i = 0;
    table[i++] = {{RUN, 0, 0}, {NOOP, 0, 0}};
    for (int size = 0; size <= 17; ++size) {
        table[i++] = {{ADD, static_cast<std::uint8_t>(size), 0}, {NOOP, 0, 0}};
    }
    for (int mode = 0; mode < kModes; ++mode) {
        // Size 0 (given apart), then 4 to 18.
        for (int size = 3; size <= 18; ++size) {
            table[i++] = {{COPY, static_cast<std::uint8_t>(size == 3 ? 0 : size),
                           static_cast<std::uint8_t>(mode)},
                          {NOOP, 0, 0}};
        }
    }
    for (int mode = 0; mode < kModes; ++mode) {
        for (int add = 1; add <= 4; ++add) {
            for (int copy = 4; copy <= (mode < kFirstSameMode ? 6 : 4); ++copy) {
                table[i++] = {
                    {ADD, static_cast<std::uint8_t>(add), 0},
                    {COPY, static_cast<std::uint8_t>(copy), static_cast<std::uint8_t>(mode)}};
            }
        }
    }
    for (int mode = 0; mode < kModes; ++mode) {
        table[i++] = {{COPY, 4, static_cast<std::uint8_t>(mode)}, {ADD, 1, 0}};
    }
    return table;
}
constexpr CodeTable kCodeTable = defaultCodeTable();
static_assert(kCodeTable[162].first.mode == 8 && kCodeTable[163].second.size == 4 &&
                  kCodeTable[234].second.mode == 5 && kCodeTable[246].second.mode == 8 &&
                  kCodeTable[255].first.mode == 8,
              "the default code table has the RFC's index ranges");

enum IntegerRead { INTEGER_READ, INTEGER_CUT, INTEGER_TOO_LARGE };

// Reads a base-128 integer (most significant digit first, high bit set on all bytes but the
// last) at `pos` of bytes[0, end), moving `pos` past it.
IntegerRead readInteger(const std::uint8_t* bytes, std::size_t end, std::size_t& pos,
                        std::uint64_t& value) {
    value = 0;
    for (std::size_t at = pos; at < end; ++at) {
        // Ten digits hold 64 bits; more (leading zero digits included) are refused.
        if (at - pos == 10 || (value >> 57) != 0) {
            return INTEGER_TOO_LARGE;
        }
        value = (value << 7) | (bytes[at] & 0x7F);
        if ((bytes[at] & 0x80) == 0) {
            pos = at + 1;
            return INTEGER_READ;
        }
    }
    return INTEGER_CUT;
}

// Adler-32 (RFC 1950), the checksum that xdelta3 stores for a window, big-endian.
std::uint32_t adler32(const std::uint8_t* bytes, std::size_t size) {
    const std::uint32_t kBase = 65521;
    // The most bytes whose sums cannot overflow 32 bits before they are reduced.
    const std::size_t kRun = 5552;
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    while (size > 0) {
        std::size_t run = std::min(size, kRun);
        size -= run;
        while (run-- > 0) {
            a += *bytes++;
            b += a;
        }
        a %= kBase;
        b %= kBase;
    }
    return (b << 16) | a;
}

// A buffer that grows to the largest size asked for and stays there; false without memory.
// Never null once reserved, even for 0 bytes, so that copies of 0 bytes have a valid address.
bool reserve(std::unique_ptr<std::uint8_t[]>& buffer, std::uint32_t& capacity, std::uint32_t size) {
    if (buffer && size <= capacity) {
        return true;
    }
    size = std::max<std::uint32_t>(size, 1);
    buffer.reset();
    capacity = 0;
    buffer.reset(new (std::nothrow) std::uint8_t[size]);
    if (!buffer) {
        return false;
    }
    capacity = size;
    return true;
}

class BytesSource : public DeltaSource {
public:
    BytesSource(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

    std::uint64_t size() override { return size_; }
    bool readAt(std::uint64_t offset, std::uint8_t* out, std::size_t count) override {
        if (offset > size_ || count > size_ - offset) {
            return false;
        }
        std::memcpy(out, bytes_ + offset, count);
        return true;
    }

private:
    const std::uint8_t* bytes_;
    std::size_t size_;
};

class StringSink : public PackageSink {
public:
    explicit StringSink(std::string& out) : out_(out) {}

    bool begin(std::uint64_t) override {
        out_.clear();
        return true;
    }
    bool write(const std::uint8_t* data, std::size_t size) override {
        out_.append(reinterpret_cast<const char*>(data), size);
        return true;
    }

private:
    std::string& out_;
};

// COPYs from the source mostly follow one another: a read that continues the last one does not
// seek, so the runtime's buffer stays useful.
class FileSource : public DeltaSource {
public:
    bool open(const std::string& path) {
        const std::int64_t size = fileSize(path);
        if (size < 0 || !file_.open(path, VFILE_READ)) {
            return false;
        }
        size_ = static_cast<std::uint64_t>(size);
        return true;
    }

    std::uint64_t size() override { return size_; }
    bool readAt(std::uint64_t offset, std::uint8_t* out, std::size_t count) override {
        if (offset != position_ && !file_.seek(offset)) {
            position_ = UINT64_MAX;
            return false;
        }
        const std::int64_t got = file_.read(static_cast<std::int64_t>(count), out);
        position_ = offset + static_cast<std::uint64_t>(got);
        return got == static_cast<std::int64_t>(count);
    }

private:
    VFile file_;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
};

}  // namespace

VcdiffDecoder::VcdiffDecoder(DeltaSource& source, PackageSink& target, std::uint64_t maxTargetSize)
    : source_(source), target_(target), maxTargetSize_(maxTargetSize) {}

bool VcdiffDecoder::fail(DeltaResult result, const char* reason) {
    stage_ = FAILED;
    failure_ = {result, reason};
    return false;
}

bool VcdiffDecoder::write(const std::uint8_t* data, std::size_t size) {
    while (stage_ != FAILED) {
        const std::uint32_t sections = dataSize_ + instructionsSize_ + addressesSize_;
        if (stage_ == SECTIONS && sectionsHave_ == sections) {
            if (!rebuildWindow()) {
                return false;
            }
            stage_ = WINDOW_HEADER;
            continue;
        }
        if (size == 0) {
            break;
        }
        if (stage_ == APP_HEADER) {
            const std::size_t count = std::min<std::size_t>(skip_, size);
            skip_ -= static_cast<std::uint32_t>(count);
            data += count;
            size -= count;
            if (skip_ == 0) {
                stage_ = WINDOW_HEADER;
            }
        } else if (stage_ == SECTIONS) {
            const std::size_t count = std::min<std::size_t>(sections - sectionsHave_, size);
            std::memcpy(sections_.get() + sectionsHave_, data, count);
            sectionsHave_ += static_cast<std::uint32_t>(count);
            data += count;
            size -= count;
        } else {
            // Headers arrive a byte at a time and are parsed again from their start until they
            // are whole; they are short, and a parse then ends exactly at their last byte.
            if (headSize_ == sizeof head_) {
                return fail(DELTA_DAMAGED, "a header longer than any valid one");
            }
            head_[headSize_++] = *data++;
            --size;
            const Parse parsed = stage_ == FILE_HEADER ? parseFileHeader() : parseWindowHeader();
            if (parsed == REFUSED) {
                return false;
            }
            if (parsed == PARSED) {
                headSize_ = 0;
            }
        }
    }
    return stage_ != FAILED;
}

VcdiffDecoder::Parse VcdiffDecoder::parseFileHeader() {
    for (std::size_t i = 0; i < std::min<std::size_t>(headSize_, sizeof kMagic); ++i) {
        if (head_[i] != kMagic[i]) {
            fail(DELTA_DAMAGED, "not a VCDIFF delta (its first four bytes differ)");
            return REFUSED;
        }
    }
    if (headSize_ <= sizeof kMagic) {
        return NEED_MORE;
    }
    const std::uint8_t indicator = head_[4];
    if ((indicator & ~(VCD_DECOMPRESS | VCD_CODETABLE | VCD_APPHEADER)) != 0) {
        fail(DELTA_DAMAGED, "the header's indicator has unknown bits");
        return REFUSED;
    }
    if ((indicator & VCD_DECOMPRESS) != 0) {
        fail(DELTA_UNSUPPORTED, "the delta names a secondary compressor (VCD_DECOMPRESS)");
        return REFUSED;
    }
    if ((indicator & VCD_CODETABLE) != 0) {
        fail(DELTA_UNSUPPORTED, "the delta has its own code table (VCD_CODETABLE)");
        return REFUSED;
    }
    std::uint64_t appHeader = 0;
    if ((indicator & VCD_APPHEADER) != 0) {
        std::size_t pos = 5;
        switch (readInteger(head_, headSize_, pos, appHeader)) {
            case INTEGER_CUT:
                return NEED_MORE;
            case INTEGER_TOO_LARGE:
                fail(DELTA_DAMAGED, "the application header's length is beyond 64 bits");
                return REFUSED;
            case INTEGER_READ:
                break;
        }
        if (appHeader > DELTA_MAX_APP_HEADER) {
            fail(DELTA_UNSUPPORTED, "an application header longer than 64 KiB");
            return REFUSED;
        }
    }
    if (!target_.begin(PACKAGE_SIZE_UNKNOWN)) {
        fail(DELTA_TARGET_UNCREATABLE, "the target cannot be created");
        return REFUSED;
    }
    skip_ = static_cast<std::uint32_t>(appHeader);
    stage_ = skip_ != 0 ? APP_HEADER : WINDOW_HEADER;
    return PARSED;
}

VcdiffDecoder::Parse VcdiffDecoder::parseWindowHeader() {
    std::size_t pos = 0;
    const std::uint8_t indicator = head_[pos++];
    if ((indicator & ~(VCD_SOURCE | VCD_TARGET | VCD_ADLER32)) != 0) {
        fail(DELTA_DAMAGED, "a window's indicator has unknown bits");
        return REFUSED;
    }
    if ((indicator & VCD_SOURCE) != 0 && (indicator & VCD_TARGET) != 0) {
        fail(DELTA_DAMAGED, "a window names both a source and a target segment");
        return REFUSED;
    }
    if ((indicator & VCD_TARGET) != 0) {
        fail(DELTA_UNSUPPORTED, "a window copies from earlier target windows (VCD_TARGET)");
        return REFUSED;
    }
    fromSource_ = (indicator & VCD_SOURCE) != 0;
    checked_ = (indicator & VCD_ADLER32) != 0;

    // Each field is checked as soon as it is whole, so that a refusal comes before the rest.
    const char* refusal = nullptr;
    auto field = [&](std::uint64_t& value) {
        switch (readInteger(head_, headSize_, pos, value)) {
            case INTEGER_READ:
                return true;
            case INTEGER_TOO_LARGE:
                refusal = "an integer in a window's header is beyond 64 bits";
                return false;
            case INTEGER_CUT:
                return false;
        }
        return false;
    };
    auto stop = [&]() {
        if (refusal == nullptr) {
            return NEED_MORE;
        }
        fail(DELTA_DAMAGED, refusal);
        return REFUSED;
    };

    segmentSize_ = 0;
    segmentPosition_ = 0;
    if (fromSource_) {
        if (!field(segmentSize_) || !field(segmentPosition_)) {
            return stop();
        }
        const std::uint64_t sourceSize = source_.size();
        if (segmentSize_ > sourceSize || segmentPosition_ > sourceSize - segmentSize_) {
            fail(DELTA_WRONG_SOURCE, "the source is shorter than a window's source segment");
            return REFUSED;
        }
    }
    std::uint64_t encodingSize = 0;
    if (!field(encodingSize)) {
        return stop();
    }
    // The delta encoding's length counts the bytes from the window's size on.
    const std::size_t encodingStart = pos;
    std::uint64_t windowSize = 0;
    if (!field(windowSize)) {
        return stop();
    }
    if (windowSize > DELTA_MAX_WINDOW) {
        fail(DELTA_UNSUPPORTED, "a target window larger than 16 MiB");
        return REFUSED;
    }
    if (windowSize >= maxTargetSize_ - written_) {
        fail(DELTA_DAMAGED, "the target reaches the size limit");
        return REFUSED;
    }
    if (pos == headSize_) {
        return NEED_MORE;
    }
    const std::uint8_t deltaIndicator = head_[pos++];
    if ((deltaIndicator & ~VCD_SECTIONS_PACKED) != 0) {
        fail(DELTA_DAMAGED, "a window's delta indicator has unknown bits");
        return REFUSED;
    }
    if (deltaIndicator != 0) {
        fail(DELTA_UNSUPPORTED, "a window's sections are packed by a secondary compressor");
        return REFUSED;
    }
    std::uint64_t sizes[3];
    for (std::uint64_t& size : sizes) {
        if (!field(size)) {
            return stop();
        }
        if (size > DELTA_MAX_SECTIONS) {
            fail(DELTA_UNSUPPORTED, "a window's sections are larger than 24 MiB");
            return REFUSED;
        }
    }
    const std::uint64_t sections = sizes[0] + sizes[1] + sizes[2];
    if (sections > DELTA_MAX_SECTIONS) {
        fail(DELTA_UNSUPPORTED, "a window's sections are larger than 24 MiB");
        return REFUSED;
    }
    if (checked_) {
        if (headSize_ - pos < 4) {
            return NEED_MORE;
        }
        checksum_ = (std::uint32_t{head_[pos]} << 24) | (std::uint32_t{head_[pos + 1]} << 16) |
                    (std::uint32_t{head_[pos + 2]} << 8) | head_[pos + 3];
        pos += 4;
    }
    if (encodingSize != (pos - encodingStart) + sections) {
        fail(DELTA_DAMAGED, "a window's length differs from its fields and sections");
        return REFUSED;
    }

    windowSize_ = static_cast<std::uint32_t>(windowSize);
    dataSize_ = static_cast<std::uint32_t>(sizes[0]);
    instructionsSize_ = static_cast<std::uint32_t>(sizes[1]);
    addressesSize_ = static_cast<std::uint32_t>(sizes[2]);
    if (!reserve(window_, windowCapacity_, windowSize_) ||
        !reserve(sections_, sectionsCapacity_, static_cast<std::uint32_t>(sections))) {
        fail(DELTA_NO_MEMORY, "no memory for a window");
        return REFUSED;
    }
    sectionsHave_ = 0;
    stage_ = SECTIONS;
    return PARSED;
}

bool VcdiffDecoder::rebuildWindow() {
    const std::uint8_t* const sections = sections_.get();
    std::size_t data = 0;
    const std::size_t dataEnd = dataSize_;
    std::size_t instruction = dataEnd;
    const std::size_t instructionsEnd = instruction + instructionsSize_;
    std::size_t address = instructionsEnd;
    const std::size_t addressesEnd = address + addressesSize_;
    std::uint8_t* const window = window_.get();

    std::uint64_t near[kNearSlots] = {};
    int nextNear = 0;
    std::uint64_t same[kSameSlots] = {};
    std::uint32_t at = 0;  // bytes of the window rebuilt so far

    while (instruction < instructionsEnd) {
        const Code& code = kCodeTable[sections[instruction++]];
        for (const Half& half : {code.first, code.second}) {
            if (half.type == NOOP) {
                continue;
            }
            std::uint64_t size = half.size;
            if (size == 0 &&
                readInteger(sections, instructionsEnd, instruction, size) != INTEGER_READ) {
                return fail(DELTA_DAMAGED, "an instruction's size is cut short or too large");
            }
            if (size > windowSize_ - at) {
                return fail(DELTA_DAMAGED, "instructions run past the end of their window");
            }
            const auto count = static_cast<std::uint32_t>(size);
            if (half.type == ADD) {
                if (count > dataEnd - data) {
                    return fail(DELTA_DAMAGED, "an ADD runs past the data section");
                }
                std::memcpy(window + at, sections + data, count);
                data += count;
            } else if (half.type == RUN) {
                if (data == dataEnd) {
                    return fail(DELTA_DAMAGED, "a RUN runs past the data section");
                }
                std::memset(window + at, sections[data++], count);
            } else {
                // Addresses count in the source segment followed by the window.
                const std::uint64_t here = segmentSize_ + at;
                std::uint64_t from = 0;
                if (half.mode >= kFirstSameMode) {
                    if (address == addressesEnd) {
                        return fail(DELTA_DAMAGED, "a COPY's address is cut short");
                    }
                    from = same[(half.mode - kFirstSameMode) * 256 + sections[address++]];
                } else {
                    std::uint64_t value = 0;
                    if (readInteger(sections, addressesEnd, address, value) != INTEGER_READ) {
                        return fail(DELTA_DAMAGED, "a COPY's address is cut short or too large");
                    }
                    if (half.mode == 0) {
                        from = value;
                    } else if (half.mode == 1) {
                        from = value <= here ? here - value : here;
                    } else {
                        // A near slot holds an earlier address, below here.
                        const std::uint64_t base = near[half.mode - 2];
                        from = value < here - base ? base + value : here;
                    }
                }
                if (from >= here) {
                    return fail(DELTA_DAMAGED, "a COPY's address is beyond the bytes before it");
                }
                near[nextNear] = from;
                nextNear = (nextNear + 1) % kNearSlots;
                same[from % kSameSlots] = from;
                if (!copy(from, count, at)) {
                    return false;
                }
            }
            at += count;
        }
    }
    if (at != windowSize_) {
        return fail(DELTA_DAMAGED, "a window's instructions end before its end");
    }
    if (data != dataEnd || address != addressesEnd) {
        return fail(DELTA_DAMAGED, "a window's sections hold bytes that no instruction uses");
    }
    if (checked_ && adler32(window, windowSize_) != checksum_) {
        return fail(fromSource_ ? DELTA_WRONG_SOURCE : DELTA_DAMAGED,
                    "a rebuilt window differs from its Adler-32");
    }
    if (windowSize_ != 0 && !target_.write(window, windowSize_)) {
        return fail(DELTA_WRITE_FAILED, "the target refused bytes");
    }
    written_ += windowSize_;
    anyWindow_ = true;
    return true;
}

bool VcdiffDecoder::copy(std::uint64_t from, std::uint32_t size, std::uint32_t at) {
    std::uint8_t* const window = window_.get();
    if (from < segmentSize_) {
        // A COPY lies wholly in the source segment or wholly in the window.
        if (size > segmentSize_ - from) {
            return fail(DELTA_DAMAGED, "a COPY runs from the source segment into the window");
        }
        if (!source_.readAt(segmentPosition_ + from, window + at, size)) {
            return fail(DELTA_SOURCE_UNREADABLE, "the source cannot be read");
        }
        return true;
    }
    // A COPY may overlap the bytes it makes, repeating them: the bytes before `at` from `start`
    // on are copied as they are, then the doubled stretch, and so on, so that every byte is the
    // one a copy byte by byte gives.
    const auto start = static_cast<std::uint32_t>(from - segmentSize_);
    std::uint32_t span = at - start;
    while (size > 0) {
        const std::uint32_t count = std::min(size, span);
        std::memcpy(window + at, window + start, count);
        at += count;
        size -= count;
        span += count;
    }
    return true;
}

DeltaStatus VcdiffDecoder::finish() {
    if (stage_ == FAILED) {
        return failure_;
    }
    if (stage_ == FILE_HEADER || stage_ == APP_HEADER) {
        fail(DELTA_DAMAGED, "the delta ends inside its header");
    } else if (stage_ != WINDOW_HEADER || headSize_ != 0) {
        fail(DELTA_DAMAGED, "the delta ends inside a window");
    } else if (!anyWindow_) {
        fail(DELTA_DAMAGED, "the delta holds no window");
    } else {
        return {DELTA_APPLIED, ""};
    }
    return failure_;
}

DeltaStatus applyDelta(const std::uint8_t* delta, std::size_t deltaSize, const std::uint8_t* source,
                       std::size_t sourceSize, std::string& target, std::uint64_t maxTargetSize) {
    target.clear();
    BytesSource bytes(source, sourceSize);
    StringSink sink(target);
    VcdiffDecoder decoder(bytes, sink, maxTargetSize);
    decoder.write(delta, deltaSize);
    return decoder.finish();
}

DeltaStatus applyPatchFile(const std::string& patchPath, const std::string& sourcePath,
                           PackageSink& target, std::uint64_t maxTargetSize) {
    FileSource source;
    if (!source.open(sourcePath)) {
        return {DELTA_SOURCE_UNREADABLE, "the source cannot be opened"};
    }
    VcdiffDecoder decoder(source, target, maxTargetSize);
    switch (unpackPackageFile(patchPath, decoder)) {
        case PACKAGE_DAMAGED:
            return {DELTA_DAMAGED, "the patch's compressed stream is damaged or too large"};
        case PACKAGE_NO_MEMORY:
            return {DELTA_NO_MEMORY, "no memory for the patch's decoder"};
        case PACKAGE_UNREADABLE:
            return {DELTA_UNREADABLE, "the patch cannot be opened or read"};
        case PACKAGE_UNPACKED:
        case PACKAGE_TARGET_UNCREATABLE:  // the decoder always begins
        case PACKAGE_WRITE_FAILED:        // the decoder refused the delta: it tells why
            break;
    }
    return decoder.finish();
}

DeltaStatus applyPatchFile(const std::string& patchPath, const std::string& sourcePath,
                           const std::string& targetPath) {
    PackageFileSink target(targetPath);
    const DeltaStatus status = applyPatchFile(patchPath, sourcePath, target, PACKAGE_MAX_SIZE);
    if (status.result == DELTA_APPLIED && !target.finish()) {
        return {DELTA_WRITE_FAILED, "the target's flush or close failed"};
    }
    return status;
}
