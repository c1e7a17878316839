#include "update/cipher.h"

#include <cstring>

#include "core/little_endian.h"

namespace {

// Fixed for good: a local manifest reads back only with the values that wrote it. Each set of
// four makes its recurrence run through all 256 byte values before it repeats.
const std::uint8_t kParameters[8] = {0xD6, 0x23, 0x7B, 0x2E, 0x7C, 0x29, 0x99, 0xFD};
const std::uint8_t kNibbleConstant = 0x5A;

void fillTable(std::uint8_t* table, const std::uint8_t* parameters) {
    const std::uint8_t multiplier = parameters[0];
    const std::uint8_t firstAddend = parameters[1];
    const std::uint8_t secondAddend = parameters[2];
    std::uint8_t x = parameters[3];
    for (int i = 0; i < 256; ++i) {
        table[i] = x;
        x = static_cast<std::uint8_t>(x * static_cast<std::uint8_t>(x * multiplier + firstAddend) +
                                      secondAddend);
    }
}

}  // namespace

CEncryptClient::CEncryptClient()
    : encryptIndexA(0), encryptIndexB(0), decryptIndexA(0), decryptIndexB(0), nibbleMode(false) {
    std::memcpy(parameters, kParameters, sizeof parameters);
    fillTable(tableA, parameters);
    fillTable(tableB, parameters + 4);
}

bool CEncryptClient::configure(std::int32_t, std::int32_t) {
    return true;
}

void CEncryptClient::dispose() {
    delete this;
}

bool CEncryptClient::encrypt(std::uint8_t* buffer, const std::int32_t* length) {
    cipher(buffer, *length, encryptIndexA, encryptIndexB);
    return true;
}

bool CEncryptClient::decrypt(std::uint8_t* buffer, std::int32_t length) {
    cipher(buffer, length, decryptIndexA, decryptIndexB);
    return true;
}

void CEncryptClient::rekey(std::uint32_t k) {
    std::uint8_t keyA[4];
    std::uint8_t keyB[4];
    putLittleEndian(keyA, k, 4);
    putLittleEndian(keyB, k * k, 4);
    for (int i = 0; i < 256; ++i) {
        tableA[i] ^= keyA[i % 4];
        tableB[i] ^= keyB[i % 4];
    }
}

int CEncryptClient::reset() {
    encryptIndexA = encryptIndexB = decryptIndexA = decryptIndexB = 0;
    return 0;
}

void CEncryptClient::cipher(std::uint8_t* buffer, std::int32_t length, std::int32_t& indexA,
                            std::int32_t& indexB) {
    for (std::int32_t i = 0; i < length; ++i) {
        std::uint8_t c = buffer[i];
        c ^= tableA[indexA & 0xFF];
        c ^= tableB[indexB & 0xFF];
        if (++indexA == 256) {
            indexA = 0;
            if (++indexB == 256) {
                indexB = 0;
            }
        }
        if (nibbleMode) {
            c = static_cast<std::uint8_t>(((c << 4) | (c >> 4)) ^ kNibbleConstant);
        }
        buffer[i] = c;
    }
}
