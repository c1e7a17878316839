#include "io/release_signature.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

typedef std::vector<std::uint8_t> Bytes;

// The DER that OpenSSL writes for P-256 keys has one fixed layout per form; the key's parts
// sit at fixed places between fixed bytes, so matching the bytes is a complete parse.

// SubjectPublicKeyInfo { id-ecPublicKey, prime256v1 } with BIT STRING 04 ‖ X ‖ Y.
const std::uint8_t SPKI_PREFIX[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                    0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                    0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};
// PKCS #8 PrivateKeyInfo { 0, { id-ecPublicKey, prime256v1 }, SEC 1 ECPrivateKey { 1, d,
// [1] 04 ‖ X ‖ Y } }, as `openssl genpkey` writes it.
const std::uint8_t PKCS8_PREFIX[] = {0x30, 0x81, 0x87, 0x02, 0x01, 0x00, 0x30, 0x13, 0x06,
                                     0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06,
                                     0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07,
                                     0x04, 0x6d, 0x30, 0x6b, 0x02, 0x01, 0x01, 0x04, 0x20};
const std::uint8_t PKCS8_MIDDLE[] = {0xa1, 0x44, 0x03, 0x42, 0x00, 0x04};
// SEC 1 ECPrivateKey { 1, d, [0] prime256v1, [1] 04 ‖ X ‖ Y }, as `openssl ecparam -genkey`
// writes it.
const std::uint8_t SEC1_PREFIX[] = {0x30, 0x77, 0x02, 0x01, 0x01, 0x04, 0x20};
const std::uint8_t SEC1_MIDDLE[] = {0xa0, 0x0a, 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d,
                                    0x03, 0x01, 0x07, 0xa1, 0x44, 0x03, 0x42, 0x00, 0x04};

const char PUBLIC_LABEL[] = "PUBLIC KEY";
const char PKCS8_LABEL[] = "PRIVATE KEY";
const char SEC1_LABEL[] = "EC PRIVATE KEY";
// Far above the longest key text read here (a PKCS #8 key has under 300 bytes).
const std::size_t PEM_MAX_SIZE = 4096;
const std::size_t PEM_COLUMNS = 64;

const char BASE64_DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c) {
    const char* found = c != '\0' ? std::strchr(BASE64_DIGITS, c) : nullptr;
    return found ? static_cast<int>(found - BASE64_DIGITS) : -1;
}

std::string base64Encode(const Bytes& bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::size_t left = bytes.size() - i;
        std::uint32_t group = bytes[i] << 16;
        if (left > 1) {
            group |= bytes[i + 1] << 8;
        }
        if (left > 2) {
            group |= bytes[i + 2];
        }
        text += BASE64_DIGITS[(group >> 18) & 63];
        text += BASE64_DIGITS[(group >> 12) & 63];
        text += left > 1 ? BASE64_DIGITS[(group >> 6) & 63] : '=';
        text += left > 2 ? BASE64_DIGITS[group & 63] : '=';
    }
    return text;
}

// Strict: whole groups of four, '=' only as the padding of the last group, and the bits that
// padding leaves over zero, so that one text stands for one byte string.
bool base64Decode(const std::string& text, Bytes& bytes) {
    if (text.empty() || text.size() % 4 != 0) {
        return false;
    }
    std::size_t padding = text[text.size() - 1] == '=' ? (text[text.size() - 2] == '=' ? 2 : 1) : 0;
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            int value = last && j >= 4 - padding ? 0 : base64Value(text[i + j]);
            if (value < 0) {
                return false;
            }
            group = group << 6 | static_cast<std::uint32_t>(value);
        }
        std::size_t count = last ? 3 - padding : 3;
        if (last && (padding == 2 ? group & 0xffff : padding == 1 ? group & 0xff : 0) != 0) {
            return false;
        }
        for (std::size_t j = 0; j < count; ++j) {
            bytes.push_back(static_cast<std::uint8_t>(group >> (16 - 8 * j)));
        }
    }
    return true;
}

// The next line of `text` from `position`, without its "\n" or "\r\n"; false at the end.
bool nextLine(const std::string& text, std::size_t& position, std::string& line) {
    if (position >= text.size()) {
        return false;
    }
    std::size_t end = text.find('\n', position);
    std::size_t next = end + 1;
    if (end == std::string::npos) {
        end = next = text.size();
    } else if (end > position && text[end - 1] == '\r') {
        --end;
    }
    line.assign(text, position, end - position);
    position = next;
    return true;
}

// One PEM block with `label` and nothing around it but a final line end.
bool pemDecode(const std::string& pem, const char* label, Bytes& der) {
    if (pem.size() > PEM_MAX_SIZE) {
        return false;
    }
    const std::string begin = std::string("-----BEGIN ") + label + "-----";
    const std::string end = std::string("-----END ") + label + "-----";
    std::size_t position = 0;
    std::string line;
    if (!nextLine(pem, position, line) || line != begin) {
        return false;
    }
    std::string body;
    while (nextLine(pem, position, line)) {
        if (line == end) {
            return position == pem.size() && base64Decode(body, der);
        }
        if (line.empty()) {
            return false;
        }
        body += line;
    }
    return false;
}

std::string pemEncode(const char* label, const Bytes& der) {
    std::string body = base64Encode(der);
    std::string pem = std::string("-----BEGIN ") + label + "-----\n";
    for (std::size_t i = 0; i < body.size(); i += PEM_COLUMNS) {
        pem.append(body, i, PEM_COLUMNS);
        pem += '\n';
    }
    return pem + "-----END " + label + "-----\n";
}

template <std::size_t N>
void append(Bytes& bytes, const std::uint8_t (&part)[N]) {
    bytes.insert(bytes.end(), part, part + N);
}

template <std::size_t N>
bool matches(const Bytes& bytes, std::size_t& position, const std::uint8_t (&part)[N]) {
    if (bytes.size() - position < N || std::memcmp(bytes.data() + position, part, N) != 0) {
        return false;
    }
    position += N;
    return true;
}

template <std::size_t N>
bool take(const Bytes& bytes, std::size_t& position, std::uint8_t (&part)[N]) {
    if (bytes.size() - position < N) {
        return false;
    }
    std::memcpy(part, bytes.data() + position, N);
    position += N;
    return true;
}

Bytes publicKeyDer(const platform::P256PublicKey& key) {
    Bytes der;
    append(der, SPKI_PREFIX);
    append(der, key.xy);
    return der;
}

void clear(Bytes& bytes) {
    // Private key bytes are not left behind in freed memory.
    volatile std::uint8_t* p = bytes.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        p[i] = 0;
    }
    bytes.clear();
}

std::string hex(const std::uint8_t* bytes, std::size_t size) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += DIGITS[bytes[i] >> 4];
        text += DIGITS[bytes[i] & 15];
    }
    return text;
}

int lowerHexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

bool isLowerHex(const std::string& text) {
    for (char c : text) {
        if (lowerHexValue(c) < 0) {
            return false;
        }
    }
    return true;
}

const char KEY_ID_FIELD[] = "key-id: ";
const char SIGNATURE_FIELD[] = "ecdsa-p256-sha256: ";
const std::size_t KEY_ID_BYTES = 8;

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar, and back; the
// calendar is counted in 400-year eras from a year that starts on 1 March, so that a leap
// day ends its year (H. Hinnant's days_from_civil).
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
    year -= month <= 2;
    std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    std::int64_t yearOfEra = year - era * 400;
    std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

void civilFromDays(std::int64_t days, std::int64_t& year, int& month, int& day) {
    days += 719468;
    std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    std::int64_t dayOfEra = days - era * 146097;
    std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    year = yearOfEra + era * 400 + (month <= 2);
}

bool isLeapYear(std::int64_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int daysInMonth(std::int64_t year, int month) {
    static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : DAYS[month - 1];
}

const std::int64_t SECONDS_PER_DAY = 86400;

// The value of `count` decimal digits at `text[position]`; -1 if any is not a digit.
int digits(const std::string& text, std::size_t position, std::size_t count) {
    int value = 0;
    for (std::size_t i = position; i < position + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

bool readPublicKeyPem(const std::string& pem, platform::P256PublicKey& key) {
    Bytes der;
    std::size_t position = 0;
    return pemDecode(pem, PUBLIC_LABEL, der) && matches(der, position, SPKI_PREFIX) &&
           take(der, position, key.xy) && position == der.size();
}

bool readPrivateKeyPem(const std::string& pem, platform::P256PrivateKey& key,
                       platform::P256PublicKey& publicKey) {
    Bytes der;
    std::size_t position = 0;
    bool ok = false;
    if (pemDecode(pem, PKCS8_LABEL, der)) {
        ok = matches(der, position, PKCS8_PREFIX) && take(der, position, key.d) &&
             matches(der, position, PKCS8_MIDDLE);
    } else if (pemDecode(pem, SEC1_LABEL, der)) {
        ok = matches(der, position, SEC1_PREFIX) && take(der, position, key.d) &&
             matches(der, position, SEC1_MIDDLE);
    }
    ok = ok && take(der, position, publicKey.xy) && position == der.size();
    clear(der);
    return ok;
}

std::string printPublicKeyPem(const platform::P256PublicKey& key) {
    return pemEncode(PUBLIC_LABEL, publicKeyDer(key));
}

std::string printPrivateKeyPem(const platform::P256PrivateKey& key,
                               const platform::P256PublicKey& publicKey) {
    Bytes der;
    append(der, PKCS8_PREFIX);
    append(der, key.d);
    append(der, PKCS8_MIDDLE);
    append(der, publicKey.xy);
    std::string pem = pemEncode(PKCS8_LABEL, der);
    clear(der);
    return pem;
}

std::string signingKeyId(const platform::P256PublicKey& key) {
    Bytes der = publicKeyDer(key);
    platform::Sha256Digest digest;
    if (!platform::sha256(der.data(), der.size(), digest)) {
        return std::string();
    }
    return hex(digest.bytes, KEY_ID_BYTES);
}

std::string printSignatureFile(const ReleaseSignature& signature) {
    return KEY_ID_FIELD + signature.keyId + "\n" + SIGNATURE_FIELD +
           hex(signature.signature.rs, sizeof signature.signature.rs) + "\n";
}

bool parseSignatureFile(const char* data, std::size_t size, ReleaseSignature& signature) {
    const std::size_t KEY_ID_DIGITS = 2 * KEY_ID_BYTES;
    const std::size_t SIGNATURE_DIGITS = 2 * sizeof signature.signature.rs;
    const std::size_t keyIdStart = sizeof KEY_ID_FIELD - 1;
    const std::size_t signatureStart =
        keyIdStart + KEY_ID_DIGITS + 1 + (sizeof SIGNATURE_FIELD - 1);
    if (size > SIGNATURE_FILE_MAX_SIZE || size != signatureStart + SIGNATURE_DIGITS + 1) {
        return false;
    }
    const std::string text(data, size);
    const std::string keyId = text.substr(keyIdStart, KEY_ID_DIGITS);
    const std::string digits = text.substr(signatureStart, SIGNATURE_DIGITS);
    if (text.compare(0, keyIdStart, KEY_ID_FIELD) != 0 ||
        text[keyIdStart + KEY_ID_DIGITS] != '\n' ||
        text.compare(keyIdStart + KEY_ID_DIGITS + 1, sizeof SIGNATURE_FIELD - 1, SIGNATURE_FIELD) !=
            0 ||
        text[size - 1] != '\n' || !isLowerHex(keyId) || !isLowerHex(digits)) {
        return false;
    }
    signature.keyId = keyId;
    for (std::size_t i = 0; i < sizeof signature.signature.rs; ++i) {
        signature.signature.rs[i] = static_cast<std::uint8_t>(lowerHexValue(digits[2 * i]) * 16 +
                                                              lowerHexValue(digits[2 * i + 1]));
    }
    return true;
}

std::string formatUtcTime(std::int64_t secondsSinceEpoch) {
    std::int64_t days = secondsSinceEpoch / SECONDS_PER_DAY;
    std::int64_t seconds = secondsSinceEpoch % SECONDS_PER_DAY;
    if (seconds < 0) {
        seconds += SECONDS_PER_DAY;
        --days;
    }
    std::int64_t year = 0;
    int month = 0;
    int day = 0;
    civilFromDays(days, year, month, day);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02dZ",
                  static_cast<long long>(year), month, day, static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    return text;
}

bool parseUtcTime(const std::string& text, std::int64_t& secondsSinceEpoch) {
    // YYYY-MM-DDThh:mm:ssZ
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z') {
        return false;
    }
    int year = digits(text, 0, 4);
    int month = digits(text, 5, 2);
    int day = digits(text, 8, 2);
    int hour = digits(text, 11, 2);
    int minute = digits(text, 14, 2);
    int second = digits(text, 17, 2);
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
        return false;
    }
    secondsSinceEpoch =
        daysFromCivil(year, month, day) * SECONDS_PER_DAY + hour * 3600 + minute * 60 + second;
    return true;
}
