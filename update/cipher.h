// CEncryptClient: the byte-stream cipher of the local manifest's payload. Two 256-byte key
// tables, built from parameter bytes fixed in the program, give a keystream that is XORed with
// the data; encrypt and decrypt keep separate running index pairs. Not thread-safe: one
// instance belongs to one thread. The parameters are part of the local file format.
#pragma once

#include <cstdint>

class CEncryptClient {
public:
    CEncryptClient();
    virtual ~CEncryptClient() {}

    // Accepts and ignores two values; true.
    virtual bool configure(std::int32_t first, std::int32_t second);
    // Destroys and frees the object (it must come from new).
    virtual void dispose();
    // Ciphers *length bytes in place with the encrypt indices; the length is not changed.
    virtual bool encrypt(std::uint8_t* buffer, const std::int32_t* length);
    // Ciphers `length` bytes in place with the decrypt indices.
    virtual bool decrypt(std::uint8_t* buffer, std::int32_t length);
    virtual int kind() { return 1; }
    // The cipher never changes the length of data.
    virtual std::int32_t outputLength(std::int32_t length) { return length; }
    virtual void setOption(std::int32_t) {}
    // XORs each little-endian 32-bit word of tableA with k and of tableB with k * k.
    virtual void rekey(std::uint32_t k);
    // Sets all four indices to 0; returns 0.
    virtual int reset();

    std::uint8_t tableA[256];
    std::uint8_t tableB[256];
    std::int32_t encryptIndexA;
    std::int32_t encryptIndexB;
    std::int32_t decryptIndexA;
    std::int32_t decryptIndexB;
    // Multiplier, first addend, second addend, seed: four for tableA, then four for tableB.
    std::uint8_t parameters[8];
    bool nibbleMode;

private:
    void cipher(std::uint8_t* buffer, std::int32_t length, std::int32_t& indexA,
                std::int32_t& indexB);
};
