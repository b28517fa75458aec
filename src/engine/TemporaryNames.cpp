/*
 * Builds and recognises the names of temporary files and keeps the key behind them. temporaryName
 * appends a fixed mark, random letters and a tag that tagOf computes with sipHash; isTemporaryName
 * takes the pieces out again by their fixed lengths and recomputes the tag, so both must agree on
 * the lengths and on what is hashed. temporaryKeyAt gets the key from a file of 32 hexadecimal
 * digits, which readKey parses, and can make that file first. With another key, mark or length,
 * names made earlier are no longer recognised.
 */
#include "engine/TemporaryNames.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stashwell {

namespace {

constexpr char kMark[] = ".stashwell-";
constexpr std::size_t kMarkLength = sizeof kMark - 1;
constexpr std::size_t kRandomLength = 6;
constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t kTagLength = 12; // hexadecimal digits: 48 bits of the hash
constexpr std::size_t kTailLength = kMarkLength + kRandomLength + kTagLength;
// The longest name a file system takes, and what of a name fits in its temporary name.
constexpr std::size_t kNameMax = 255;
// 255 less the leading dot and the 29 bytes of tail (11 mark, 6 letters, 12 tag) leaves 225 bytes
// of the name.
constexpr std::size_t kNameKept = kNameMax - 1 - kTailLength;
constexpr char kHex[] = "0123456789abcdef";

std::uint64_t rotated(std::uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

// SipHash-2-4 of bytes under key.
std::uint64_t sipHash(const TemporaryKey& key, std::string_view bytes) {
    std::uint64_t v0 = key.k0 ^ 0x736f6d6570736575ULL;
    std::uint64_t v1 = key.k1 ^ 0x646f72616e646f6dULL;
    std::uint64_t v2 = key.k0 ^ 0x6c7967656e657261ULL;
    std::uint64_t v3 = key.k1 ^ 0x7465646279746573ULL;
    const auto round = [&] {
        v0 += v1;
        v1 = rotated(v1, 13);
        v1 ^= v0;
        v0 = rotated(v0, 32);
        v2 += v3;
        v3 = rotated(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotated(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotated(v1, 17);
        v1 ^= v2;
        v2 = rotated(v2, 32);
    };
    const auto word = [&](std::size_t at, std::size_t count) {
        std::uint64_t m = 0;
        for (std::size_t i = 0; i < count; ++i)
            m |= std::uint64_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
        return m;
    };
    const std::size_t whole = bytes.size() / 8 * 8;
    for (std::size_t at = 0; at < whole; at += 8) {
        const std::uint64_t m = word(at, 8);
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
    // The last word holds the 0 to 7 bytes left over and, in its top byte, the length modulo 256.
    // For 10 bytes, one whole word goes first, then bytes 8 and 9 with 10 on top.
    const std::uint64_t last = (std::uint64_t(bytes.size()) << 56) | word(whole, bytes.size() - whole);
    v3 ^= last;
    round();
    round();
    v0 ^= last;
    v2 ^= 0xff;
    for (int i = 0; i < 4; ++i)
        round();
    return v0 ^ v1 ^ v2 ^ v3;
}

// The tag of a temporary name: what of the name it holds and its random letters, hashed under key.
std::string tagOf(const TemporaryKey& key, std::string_view kept, std::string_view letters) {
    std::string message(kept);
    message += '/'; // in no name: where the name ends is part of what is hashed
    message += letters;
    const std::uint64_t hash = sipHash(key, message);
    std::string tag;
    // Takes the low 48 bits, lowest four first: a hash whose last digits are 3a starts its tag
    // with "a3".
    for (std::size_t i = 0; i < kTagLength; ++i)
        tag += kHex[(hash >> (4 * i)) & 0xf];
    return tag;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::optional<TemporaryKey> readKey(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char text[33] = {};
    ssize_t n;
    do
        n = ::read(fd, text, 32);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    // The newline that temporaryKeyAt writes after the digits is not read. A shorter file, or a
    // character that is not a lower-case hexadecimal digit, gives no key rather than a partial
    // one.
    if (n != 32)
        return std::nullopt;
    TemporaryKey key;
    for (int i = 0; i < 32; ++i) {
        const int value = hexValue(text[i]);
        if (value < 0)
            return std::nullopt;
        std::uint64_t& half = i < 16 ? key.k0 : key.k1;
        half = (half << 4) | std::uint64_t(value);
    }
    return key;
}

// The folder and those above it that are missing, made for the user alone.
void makeOwnFolders(const std::filesystem::path& folder) {
    std::filesystem::path path;
    for (const std::filesystem::path& part : folder) {
        // For /a/b this tries /, /a and /a/b. Failures are ignored, as a folder already there
        // gives one too; one still missing makes mkostemp fail later.
        path /= part;
        ::mkdir(path.c_str(), S_IRWXU);
    }
}

} // namespace

TemporaryKey randomTemporaryKey() {
    std::random_device random;
    TemporaryKey key;
    key.k0 = (std::uint64_t(random()) << 32) | random();
    key.k1 = (std::uint64_t(random()) << 32) | random();
    return key;
}

std::string temporaryName(const std::string& name, const TemporaryKey& key, std::minstd_rand& random) {
    // The tag covers this shortened name, the only part of it that isTemporaryName can see again.
    const std::string kept = name.substr(0, std::min(name.size(), kNameKept));
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string letters;
    for (std::size_t i = 0; i < kRandomLength; ++i)
        letters += kAlphabet[pick(random)];
    return "." + kept + kMark + letters + tagOf(key, kept, letters);
}

bool isTemporaryName(const std::string& name, const TemporaryKey& key) {
    // At least 31 bytes: the dot, one byte of the name and the tail. The offsets below rely on
    // this.
    if (name.size() < 2 + kTailLength || name[0] != '.')
        return false;
    const std::string_view view(name);
    const std::string_view tail = view.substr(view.size() - kTailLength);
    if (tail.substr(0, kMarkLength) != kMark)
        return false;
    const std::string_view letters = tail.substr(kMarkLength, kRandomLength);
    const std::string_view kept = view.substr(1, view.size() - 1 - kTailLength);
    return tail.substr(kMarkLength + kRandomLength) == tagOf(key, kept, letters);
}

std::optional<TemporaryKey> temporaryKeyAt(const std::filesystem::path& file, bool create) {
    if (std::optional<TemporaryKey> key = readKey(file); key || !create)
        return key;
    makeOwnFolders(file.parent_path());
    unsigned char bytes[16];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return std::nullopt;
    std::string text;
    for (unsigned char byte : bytes) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0xf];
    }
    text += '\n';
    // Written whole under a name of its own, then given its name where none is yet: a process that
    // makes one at the same moment reads the one that got there first.
    std::string temporary = file.string() + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // Without fsync a crash could leave the final name on an empty or partial file, which link
    // would then refuse to replace.
    const bool written =
        ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (written)
        ::link(temporary.c_str(), file.c_str());
    ::unlink(temporary.c_str());
    // Read back rather than built from bytes: link fails where another process's file came first,
    // and both must then use that key. A file there without a valid key is not replaced, and the
    // answer is nothing.
    return readKey(file);
}

} // namespace stashwell
