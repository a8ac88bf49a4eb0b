// Header checks of the formats SDL_mixer decodes, each following the walk its decoder makes
// (the same chunks, in the same order, with the same quirks), so that what is checked here is
// what the decoder then uses.
#include "audio/AudioFormats.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace Velmoradin::AudioFormats {
namespace {

// Bounded reads over the file; a read past the end gives false, never a byte beyond it.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data(data), length(size) {}
    std::size_t size() const { return length; }
    const std::uint8_t* at(std::size_t offset) const { return data + offset; }
    bool has(std::size_t offset, std::size_t count) const { return offset <= length && count <= length - offset; }
    bool is(std::size_t offset, std::string_view text) const {
        return has(offset, text.size()) && std::memcmp(data + offset, text.data(), text.size()) == 0;
    }
    std::uint32_t u8(std::size_t offset) const { return data[offset]; }
    std::uint32_t le16(std::size_t o) const { return data[o] | data[o + 1] << 8; }
    std::uint32_t le32(std::size_t o) const { return le16(o) | le16(o + 2) << 16; }
    std::uint32_t be16(std::size_t o) const { return data[o] << 8 | data[o + 1]; }
    std::uint32_t be32(std::size_t o) const { return be16(o) << 16 | be16(o + 2); }
    Bytes from(std::size_t offset) const { return {data + offset, length - offset}; }

private:
    const std::uint8_t* data;
    std::size_t length;
};

std::string channelsRefused(const char* format, std::uint32_t channels) {
    if (channels >= 1 && channels <= MaxChannels) return {};
    return std::string(format) + ": " + std::to_string(channels) + " channels (1 to " + std::to_string(MaxChannels) +
           " are played)";
}

std::string rateRefused(const char* format, std::uint64_t rate) {
    if (rate >= MinSampleRate && rate <= MaxSampleRate) return {};
    return std::string(format) + ": sample rate " + std::to_string(rate) + " Hz (" + std::to_string(MinSampleRate) +
           " to " + std::to_string(MaxSampleRate) + " are played)";
}

std::string firstOf(std::string a, std::string b) { return a.empty() ? b : a; }

// Where the decoders start reading: SDL_mixer cuts one leading ID3v2 or APE tag off first.
// The padding after an ID3v2 tag is skipped only within the 128 bytes it inspects.
bool leadingTagLength(const Bytes& file, std::size_t& skip) {
    constexpr std::size_t Inspected = 128;
    skip = 0;
    if (file.is(0, "ID3") && file.has(0, 10) && file.u8(3) != 0xff && file.u8(4) != 0xff && file.u8(6) < 0x80 &&
        file.u8(7) < 0x80 && file.u8(8) < 0x80 && file.u8(9) < 0x80) {
        skip = (file.u8(6) << 21) + (file.u8(7) << 14) + (file.u8(8) << 7) + file.u8(9) + 10;
        if (file.u8(5) & 0x10) skip += 10;
        const std::size_t inspected = std::min(file.size(), Inspected);
        while (skip < inspected && *file.at(skip) == 0) ++skip;
    } else if (file.is(0, "APETAGEX") && file.has(0, 32)) {
        const std::uint32_t version = file.le32(8);
        if ((version != 1000 && version != 2000) || file.le32(24) != 0 || file.le32(28) != 0) return true;
        skip = file.le32(12);
        if (version == 2000 && (file.le32(20) & 0x80000000u)) skip += 32;
    }
    return skip <= file.size();
}

// ---- WAV ----

constexpr std::uint32_t WavPcm = 1, WavMsAdpcm = 2, WavFloat = 3, WavImaAdpcm = 0x11, WavExtensible = 0xfffe;

struct WavFormat {
    std::uint32_t encoding = 0;
    std::uint32_t channels = 0;
    std::uint32_t bits = 0;
    std::uint32_t blockAlign = 0;
    std::uint32_t samplesPerBlock = 0;  // ADPCM only, as the decoder settles it
};

struct WavLoop {
    std::uint64_t start;
    std::uint64_t stop;
};

std::string wavFormat(const Bytes& chunk, WavFormat& format) {
    if (chunk.size() < 16) return "WAV: format chunk too small";
    format.encoding = chunk.le16(0);
    if (format.encoding == WavExtensible) {
        if (chunk.size() < 40) return "WAV: extensible format chunk too small";
        format.encoding = chunk.le16(24);
    }
    format.channels = chunk.le16(2);
    format.bits = chunk.le16(14);
    format.blockAlign = chunk.le16(12);
    if (std::string refused = channelsRefused("WAV", format.channels); !refused.empty()) return refused;
    if (std::string refused = rateRefused("WAV", chunk.le32(4)); !refused.empty()) return refused;
    const std::uint32_t bits = format.bits;
    switch (format.encoding) {
        case WavPcm:
            if (bits == 8 || bits == 16 || bits == 24 || bits == 32) return {};
            break;
        case WavFloat:
            if (bits == 32 || bits == 64) return {};
            break;
        case WavMsAdpcm:
        case WavImaAdpcm: {
            // The decoder checks the block layout itself; what it divides by is settled here.
            if (bits != 4) break;
            const std::uint32_t header = format.channels * (format.encoding == WavMsAdpcm ? 7 : 4);
            if (format.blockAlign < header) return "WAV: ADPCM block smaller than its header";
            const std::uint32_t dataSamples = (format.blockAlign - header) * 8 / (bits * format.channels);
            std::uint32_t perBlock = 0;
            if (format.encoding == WavMsAdpcm || chunk.size() >= 20) {
                if (chunk.size() >= 20 && chunk.le16(16) >= 2) perBlock = chunk.le16(18);
            }
            if (perBlock == 0) perBlock = (dataSamples + (format.encoding == WavMsAdpcm ? 2 : 1)) & 0xffff;
            if (perBlock == 0) return "WAV: ADPCM block holds no samples";
            format.samplesPerBlock = perBlock;
            return {};
        }
        case 6:
        case 7:
            return "WAV: a-law and mu-law data are not played";
        default:
            return "WAV: unsupported encoding " + std::to_string(format.encoding);
    }
    return "WAV: " + std::to_string(bits) + "-bit samples in encoding " + std::to_string(format.encoding) +
           " are not played";
}

// The decoder reads sample_loops entries of 24 bytes after a 36-byte header, whatever the
// chunk's size; forward loops whose end is not past their start are dropped.
std::string wavLoops(const Bytes& chunk, std::vector<WavLoop>& loops) {
    if (chunk.size() < 36) return "WAV: sampler chunk too small";
    const std::uint64_t count = chunk.le32(28);
    if (count > (chunk.size() - 36) / 24) return "WAV: sampler chunk lists more loops than it holds";
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t loop = 36 + static_cast<std::size_t>(i) * 24;
        if (chunk.le32(loop + 4) != 0) continue;
        const std::uint64_t start = chunk.le32(loop + 8);
        const std::uint64_t stop = static_cast<std::uint32_t>(chunk.le32(loop + 12) + 1);
        if (start < stop) loops.push_back({start, stop});
    }
    return {};
}

// The decoder copies each text field it recognises with strlcpy, which reads up to a NUL.
std::string wavList(const Bytes& chunk) {
    if (chunk.size() < 4) return "WAV: list chunk too small";
    if (!chunk.is(0, "INFO")) return {};
    static constexpr std::string_view Tags[] = {"INAM", "IART", "IALB", "BCPR"};
    for (std::size_t i = 4; i + 4 < chunk.size();) {
        bool taken = false;
        for (const std::string_view tag : Tags) {
            if (!chunk.is(i, tag)) continue;
            if (!chunk.has(i + 4, 4)) return "WAV: list field cut short";
            const std::uint32_t length = chunk.le32(i + 4);
            if (length > chunk.size()) break;
            const std::size_t text = i + 8;
            if (std::memchr(chunk.at(text), 0, chunk.size() - text) == nullptr) return "WAV: list text not terminated";
            i = text + length;
            taken = true;
            break;
        }
        if (!taken) ++i;
    }
    return {};
}

// Loops become the decoder's seek blocks: each must lie after the previous one and within the
// data, or it computes negative frame counts and reads past its buffer.
std::string wavSeekBlocks(const std::vector<WavLoop>& loops, const WavFormat& format, std::uint64_t dataBytes) {
    if (loops.empty()) return {};
    const bool adpcm = format.encoding == WavMsAdpcm || format.encoding == WavImaAdpcm;
    const std::uint64_t frames =
        adpcm ? dataBytes / format.blockAlign * format.samplesPerBlock : dataBytes / (format.channels * (format.bits / 8));
    std::uint64_t previousStop = 0;
    for (const WavLoop& loop : loops) {
        if (loop.start < previousStop) return "WAV: loops overlap or are out of order";
        previousStop = loop.stop;
    }
    if (previousStop > frames) return "WAV: loop ends past the data";
    if (adpcm) {
        // The decoder counts the blocks after the last loop as data bytes over frames per block.
        const std::uint64_t stopBlock = previousStop / format.samplesPerBlock;
        if (dataBytes / format.samplesPerBlock < stopBlock) return "WAV: loop ends past the data";
    }
    return {};
}

std::string checkWav(const Bytes& file) {
    if (!file.has(0, 12) || !file.is(0, "RIFF") || !file.is(8, "WAVE")) return "WAV: not a RIFF WAVE file";
    const std::uint64_t riffLength = file.le32(4);
    if (riffLength > file.size()) return "WAV: RIFF length past the end of the file";
    WavFormat format;
    bool haveFormat = false;
    std::uint64_t dataBytes = 0;
    bool haveData = false;
    std::vector<WavLoop> loops;
    for (std::uint64_t at = 12; file.has(at, 8);) {
        const std::uint32_t length = file.le32(at + 4);
        const std::uint64_t start = at + 8;
        if (length == 0) break;
        if (start + length - 8 > riffLength) return "WAV: chunk past the end of the file";
        const Bytes chunk(file.at(start), std::min<std::uint64_t>(length, file.size() - start));
        std::string refused;
        if (file.is(at, "fmt ")) {
            if (chunk.size() < length) return "WAV: format chunk cut short";
            refused = wavFormat(chunk, format);
            haveFormat = true;
        } else if (file.is(at, "data")) {
            dataBytes = length;
            haveData = true;
        } else if (file.is(at, "smpl")) {
            if (chunk.size() < length) return "WAV: sampler chunk cut short";
            refused = wavLoops(chunk, loops);
        } else if (file.is(at, "LIST")) {
            if (chunk.size() < length) return "WAV: list chunk cut short";
            refused = wavList(chunk);
        }
        if (!refused.empty()) return refused;
        const std::uint64_t next = start + length + (length & 1);
        if (next >= riffLength) break;
        at = next;
    }
    if (!haveFormat) return "WAV: no format chunk";
    if (!haveData) return "WAV: no data chunk";
    return wavSeekBlocks(loops, format, dataBytes);
}

// ---- AIFF ----

constexpr std::uint32_t fourCc(const char (&text)[5]) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[3]));
}

// The decoder's reading of the 80-bit extended sample rate.
std::uint32_t saneRate(const std::uint8_t* sane) {
    if (sane[0] & 0x80) return 0;
    if (sane[0] <= 0x3f) return 1;
    if (sane[0] > 0x40) return 0x4000000;
    if (sane[0] == 0x40 && sane[1] > 0x1c) return 800000000;
    return ((sane[2] << 23) | (sane[3] << 15) | (sane[4] << 7) | (sane[5] >> 1)) >> (29 - sane[1]);
}

// The sample sizes and compression types the decoder reads correctly; its a-law and mu-law
// readers write past their buffer, so those are refused.
bool aiffEncodingPlayed(bool aifc, std::uint32_t bits, std::uint32_t compression) {
    if (!aifc) return bits == 8 || bits == 16 || bits == 24 || bits == 32 || bits == 64;
    switch (bits) {
        case 8: return compression == fourCc("raw ") || compression == fourCc("sowt");
        case 16:
        case 24: return compression == fourCc("sowt") || compression == fourCc("NONE");
        case 32:
            return compression == fourCc("sowt") || compression == fourCc("NONE") || compression == fourCc("fl32") ||
                   compression == fourCc("FL32");
        case 64: return compression == fourCc("fl64");
        default: return false;
    }
}

std::string checkAiff(const Bytes& file) {
    if (!file.has(0, 12) || !file.is(0, "FORM")) return "AIFF: not a FORM file";
    if (file.be32(4) > file.size() - 8) return "AIFF: FORM length past the end of the file";
    const bool aifc = file.is(8, "AIFC");
    if (!aifc && !file.is(8, "AIFF")) return "AIFF: FORM file holds no AIFF or AIFF-C sound";
    bool haveSound = false, haveCommon = false, haveVersion = false;
    std::uint32_t channels = 0, bits = 0, rate = 0, compression = 0;
    std::uint64_t next = 12;
    do {
        if (!file.has(next, 8)) return "AIFF: chunk header cut short";
        const std::uint64_t start = next + 8;
        const std::uint32_t length = file.be32(next + 4);
        if (start + length > file.size()) return "AIFF: chunk past the end of the file";
        if (file.is(next, "SSND")) {
            haveSound = true;
            if (!file.has(start, 8)) return "AIFF: sound chunk cut short";
        } else if (file.is(next, "FVER")) {
            haveVersion = true;
            if (!file.has(start, 4)) return "AIFF: version chunk cut short";
        } else if (file.is(next, "COMM")) {
            haveCommon = true;
            if (!file.has(start, aifc ? 22 : 18)) return "AIFF: common chunk cut short";
            channels = file.be16(start);
            bits = file.be16(start + 6);
            rate = saneRate(file.at(start + 8));
            compression = aifc ? file.be32(start + 18) : 0;
        }
        next = start + length + (length & 1);
    } while (next < file.size());
    if (!haveSound) return "AIFF: no sound chunk";
    if (!haveCommon) return "AIFF: no common chunk";
    if (aifc && !haveVersion) return "AIFF: AIFF-C without a version chunk";
    if (std::string refused = firstOf(channelsRefused("AIFF", channels), rateRefused("AIFF", rate)); !refused.empty()) {
        return refused;
    }
    if (!aiffEncodingPlayed(aifc, bits, compression)) {
        std::string name;
        for (int shift = 24; aifc && shift >= 0; shift -= 8) name += static_cast<char>((compression >> shift) & 0xff);
        return "AIFF: " + std::to_string(bits) + "-bit samples" + (aifc ? " compressed as \"" + name + "\"" : "") +
               " are not played";
    }
    return {};
}

// ---- FLAC, Ogg ----

// STREAMINFO, 34 bytes: block sizes, frame sizes, then rate (20 bits), channels - 1 (3 bits),
// bits per sample - 1 (5 bits).
std::string flacStreamInfo(const Bytes& info) {
    if (info.size() < 34) return "FLAC: stream info cut short";
    const std::uint32_t minBlock = info.be16(0);
    const std::uint32_t maxBlock = info.be16(2);
    const std::uint32_t packed = info.be32(10);
    const std::uint32_t rate = packed >> 12;
    const std::uint32_t channels = ((packed >> 9) & 7) + 1;
    const std::uint32_t bits = ((packed >> 4) & 31) + 1;
    if (minBlock < 16 || maxBlock < minBlock) return "FLAC: invalid block sizes";
    if (std::string refused = rateRefused("FLAC", rate); !refused.empty()) return refused;
    (void)channels;  // 1 to 8 by construction
    // The decoders widen every sample to its container: 8, 16 or 24 bits go into a wider one
    // safely; 32-bit streams make the side-channel arithmetic overflow.
    if (bits < 4 || bits > 24) return "FLAC: " + std::to_string(bits) + "-bit samples are not played";
    return {};
}

// Whether dr_flac reads a metadata block whole. Its reader fails on a block that is cut short
// or whose inner lengths overrun it, and SDL_mixer then loses the comments it had collected
// from earlier blocks: a leak as large as those comments, on every attempt.
bool flacBlockReadable(std::uint32_t type, const Bytes& block) {
    const std::uint64_t size = block.size();
    switch (type) {
        case 2:  // application
            return size >= 4;
        case 4: {  // Vorbis comments: vendor, count, then length-prefixed comments
            if (size < 8) return false;
            std::uint64_t at = 4 + static_cast<std::uint64_t>(block.le32(0));
            if (at + 4 > size) return false;
            const std::uint64_t count = block.le32(at);
            at += 4;
            if ((size - at) / 4 < count) return false;
            for (std::uint64_t i = 0; i < count; ++i) {
                if (at + 4 > size) return false;
                at += 4 + static_cast<std::uint64_t>(block.le32(at));
                if (at > size) return false;
            }
            return true;
        }
        case 5: {  // cue sheet: 396 bytes, then tracks of 36 bytes with 12-byte index points
            if (size < 396) return false;
            std::uint64_t at = 396;
            for (std::uint32_t track = 0, tracks = block.u8(395); track < tracks; ++track) {
                if (at + 36 > size) return false;
                at += 36 + 12 * static_cast<std::uint64_t>(block.u8(at + 35));
                if (at > size) return false;
            }
            return true;
        }
        case 6: {  // picture: type, MIME text, description, four numbers, data
            if (size < 32) return false;
            std::uint64_t at = 4;
            for (int text = 0; text < 2; ++text) {
                if (at + 4 > size) return false;
                at += 4 + static_cast<std::uint64_t>(block.be32(at));
                if (at > size) return false;
            }
            if (at + 20 > size) return false;
            return at + 20 + block.be32(at + 16) <= size;
        }
        default:
            return true;
    }
}

std::string checkFlac(const Bytes& file) {
    // "fLaC", then the first metadata block, which must be STREAMINFO.
    if (!file.has(0, 8)) return "FLAC: header cut short";
    if ((file.u8(4) & 0x7f) != 0) return "FLAC: first metadata block is not the stream info";
    const std::uint32_t length = file.u8(5) << 16 | file.be16(6);
    if (length != 34) return "FLAC: stream info of the wrong size";
    if (std::string refused = flacStreamInfo(file.from(8)); !refused.empty()) return refused;
    for (std::uint64_t at = 4;;) {
        if (!file.has(at, 4)) return "FLAC: metadata cut short";
        const std::uint32_t header = file.u8(at);
        const std::uint32_t size = file.u8(at + 1) << 16 | file.be16(at + 2);
        if (!file.has(at + 4, size)) return "FLAC: metadata block past the end of the file";
        if (!flacBlockReadable(header & 0x7f, Bytes(file.at(at + 4), size))) return "FLAC: malformed metadata block";
        if (header & 0x80) return {};
        at += 4 + size;
    }
}

std::string vorbisHeader(const Bytes& packet) {
    if (packet.size() < 30) return "Ogg Vorbis: identification header cut short";
    if (packet.le32(7) != 0) return "Ogg Vorbis: unknown version";
    const std::uint32_t blockSizes = packet.u8(28);
    const std::uint32_t small = blockSizes & 15;
    const std::uint32_t large = blockSizes >> 4;
    if (small < 6 || large > 13 || small > large || !(packet.u8(29) & 1)) return "Ogg Vorbis: invalid block sizes";
    return firstOf(channelsRefused("Ogg Vorbis", packet.u8(11)), rateRefused("Ogg Vorbis", packet.le32(12)));
}

std::string opusHeader(const Bytes& packet) {
    if (packet.size() < 19) return "Ogg Opus: identification header cut short";
    if (packet.u8(8) >> 4 != 0) return "Ogg Opus: unknown version";
    const std::uint32_t channels = packet.u8(9);
    if (std::string refused = channelsRefused("Ogg Opus", channels); !refused.empty()) return refused;
    const std::uint32_t family = packet.u8(18);
    if (family == 0) return channels <= 2 ? "" : "Ogg Opus: more than 2 channels without a channel mapping";
    if (family != 1) return "Ogg Opus: channel mapping family " + std::to_string(family) + " is not played";
    if (packet.size() < 21 + channels) return "Ogg Opus: channel mapping cut short";
    const std::uint32_t streams = packet.u8(19);
    const std::uint32_t coupled = packet.u8(20);
    if (streams == 0 || coupled > streams || streams + coupled > 255) return "Ogg Opus: invalid stream counts";
    for (std::uint32_t c = 0; c < channels; ++c) {
        const std::uint32_t index = packet.u8(21 + c);
        if (index != 255 && index >= streams + coupled) return "Ogg Opus: channel mapped to no stream";
    }
    return {};
}

// The first page of an Ogg file begins a logical stream, and its first packet says the codec.
std::string checkOgg(const Bytes& file) {
    if (!file.has(0, 27)) return "Ogg: page header cut short";
    if (file.u8(4) != 0 || !(file.u8(5) & 2)) return "Ogg: the first page does not begin a stream";
    const std::size_t segments = file.u8(26);
    if (!file.has(27, segments)) return "Ogg: segment table cut short";
    std::size_t packetLength = 0;
    for (std::size_t i = 0; i < segments; ++i) {
        packetLength += file.u8(27 + i);
        if (file.u8(27 + i) < 255) break;
    }
    const std::size_t packetStart = 27 + segments;
    if (!file.has(packetStart, packetLength)) return "Ogg: first packet cut short";
    const Bytes packet(file.at(packetStart), packetLength);
    if (packet.is(0, "\x01vorbis")) return vorbisHeader(packet);
    if (packet.is(0, "OpusHead")) return opusHeader(packet);
    if (packet.is(0, "\x7f" "FLAC")) {
        if (!packet.is(9, "fLaC")) return "Ogg FLAC: no stream marker";
        return checkFlac(packet.from(9));
    }
    return "Ogg: the stream is neither Vorbis, Opus nor FLAC";
}

// ---- MP3, AU ----

// An MPEG audio frame header: sync, then version, layer, bit rate and sample rate indexes that
// are not the reserved values.
bool mpegFrameHeader(const Bytes& file) {
    if (!file.has(0, 4) || file.u8(0) != 0xff || (file.u8(1) & 0xe0) != 0xe0) return false;
    const std::uint32_t version = (file.u8(1) >> 3) & 3;
    const std::uint32_t layer = (file.u8(1) >> 1) & 3;
    const std::uint32_t bitRate = file.u8(2) >> 4;
    const std::uint32_t sampleRate = (file.u8(2) >> 2) & 3;
    return version != 1 && layer != 0 && bitRate != 15 && sampleRate != 3;
}

std::string checkAu(const Bytes& file) {
    if (!file.has(0, 24)) return "AU: header cut short";
    if (file.be32(4) < 24) return "AU: header size too small";
    const std::uint32_t encoding = file.be32(12);
    if (encoding < 1 || encoding > 3) return "AU: encoding " + std::to_string(encoding) + " is not played";
    return firstOf(channelsRefused("AU", file.be32(20)), rateRefused("AU", file.be32(16)));
}

// ---- VOC ----

// The decoder walks every block when it opens the file, growing its block list one entry at
// a time: a text block longer than the file leaks its buffer, a data block shorter than its
// own header underflows its frame count, and a 16-bit data block of 0 channels divides by zero.
std::string checkVoc(const Bytes& file) {
    constexpr std::size_t MaxBlocks = 4096;
    if (!file.has(20, 2)) return "VOC: header cut short";
    std::size_t blocks = 0;
    for (std::uint64_t at = file.le16(20); file.has(at, 1);) {
        const std::uint32_t type = file.u8(at);
        if (type == 0) break;
        if (++blocks > MaxBlocks) return "VOC: more than " + std::to_string(MaxBlocks) + " blocks";
        if (type == 7) {
            ++at;
            continue;
        }
        if (!file.has(at + 1, 3)) return "VOC: block header cut short";
        const std::uint32_t length = file.u8(at + 1) | file.u8(at + 2) << 8 | file.u8(at + 3) << 16;
        const std::uint64_t body = at + 4;
        std::string refused;
        switch (type) {
            case 1:
                if (length < 2) {
                    refused = "VOC: sound block shorter than its header";
                } else if (file.has(body, 1)) {
                    refused = rateRefused("VOC", 1'000'000 / (256 - file.u8(body)));
                }
                break;
            case 5:
                if (!file.has(body, length)) refused = "VOC: text block past the end of the file";
                break;
            case 8:
                if (file.has(body, 4)) refused = channelsRefused("VOC", file.u8(body + 3) + 1);
                break;
            case 9:
                if (length < 12) {
                    refused = "VOC: sound block shorter than its header";
                } else if (file.has(body, 7)) {
                    refused = firstOf(channelsRefused("VOC", file.u8(body + 5)), rateRefused("VOC", file.le32(body)));
                }
                break;
            default:
                break;
        }
        if (!refused.empty()) return refused;
        at = body + length;
    }
    return {};
}

// The decoders that read each format, preferred first. Only the one chosen sees the file, so
// a file refused by it is not handed on to decoders of other formats. FLAC goes to dr_flac:
// libFLAC's reader trusts frames that disagree with the stream info about channels and
// sample size, and reads past its buffer on them; dr_flac refuses such frames.
constexpr const char* WavDecoders[] = {"WAV"};
constexpr const char* AiffDecoders[] = {"AIFF"};
constexpr const char* FlacDecoders[] = {"DRFLAC"};
constexpr const char* VorbisDecoders[] = {"VORBIS", "STBVORBIS"};
constexpr const char* OpusDecoders[] = {"OPUS"};
constexpr const char* Mp3Decoders[] = {"MPG123", "DRMP3"};
constexpr const char* AuDecoders[] = {"AU"};
constexpr const char* VocDecoders[] = {"VOC"};
constexpr const char* MidiDecoders[] = {"TIMIDITY", "FLUIDSYNTH"};

Verdict verdict(std::span<const char* const> decoders, std::string refusal) {
    if (!refusal.empty()) return {{}, std::move(refusal)};
    return {decoders, {}};
}

Verdict checkOggStream(const Bytes& file) {
    std::string refused = checkOgg(file);
    if (!refused.empty()) return {{}, std::move(refused)};
    const std::size_t packetStart = 27 + file.u8(26);
    if (file.is(packetStart, "\x01vorbis")) return {VorbisDecoders, {}};
    if (file.is(packetStart, "OpusHead")) return {OpusDecoders, {}};
    return {FlacDecoders, {}};
}

}  // namespace

Verdict check(const std::uint8_t* data, std::size_t size) {
    const Bytes whole(data, size);
    std::size_t skip = 0;
    if (!leadingTagLength(whole, skip)) return {{}, "a leading tag longer than the file"};
    const Bytes file = whole.from(skip);
    if (file.is(0, "RIFF") && file.is(8, "RMID")) return {MidiDecoders, {}};
    if (file.is(0, "RIFF")) return verdict(WavDecoders, checkWav(file));
    if (file.is(0, "FORM")) return verdict(AiffDecoders, checkAiff(file));
    if (file.is(0, "fLaC")) return verdict(FlacDecoders, checkFlac(file));
    if (file.is(0, "OggS")) return checkOggStream(file);
    if (file.is(0, ".snd")) return verdict(AuDecoders, checkAu(file));
    if (file.is(0, "Creative Voice File\x1a")) return verdict(VocDecoders, checkVoc(file));
    if (file.is(0, "MThd")) return {MidiDecoders, {}};
    if (mpegFrameHeader(file)) return {Mp3Decoders, {}};
    return {{}, file.size() == 0 ? "no sound data" : "not a sound format that is played"};
}

}  // namespace Velmoradin::AudioFormats
