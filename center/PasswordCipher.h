#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

enum AesCbcResult : int {
    AesCbcOk = 0,
    AesCbcBadLength = 1,
    AesCbcBadKeySize = 2,
    AesCbcBadOutput = 3,
    AesCbcBadPadding = 4,
};

using AesRoundKey = std::array<std::uint8_t, 16>;

// Throws std::invalid_argument("Invalid key size") unless keyLength is 16, 24 or 32.
std::vector<AesRoundKey> aesExpandKey(const std::uint8_t* key, std::size_t keyLength);

// Deciphers AES-CBC. With paddingLength given, PKCS#7 padding is checked and removed and its value stored there;
// without it the last block is written whole. The output must be zero-filled by the caller.
AesCbcResult aesCbcDecrypt(const std::uint8_t* cipherText, std::size_t length, const std::uint8_t* key,
                           std::size_t keyLength, const std::uint8_t* iv, std::uint8_t* output, std::size_t capacity,
                           std::size_t* paddingLength = nullptr);

QByteArray hexToBytes(const QByteArray& hex);

// Never fails: text that cannot be deciphered yields what the buffer holds up to its first zero byte,
// usually the empty text. The iv must be 16 bytes.
QString decryptPassword(const QString& cipherHex, const QByteArray& key, const QByteArray& iv);
