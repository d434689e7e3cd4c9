// Any bytes as the login's password value, through hexToBytes and decryptPassword; and the block decipher itself
// with output capacities and key lengths its callers might pass, on exactly sized buffers.
#include "PasswordCipher.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace
{

const QByteArray kKey = QByteArrayLiteral("Vq7mZt3RbW9xLp2d");
const QByteArray kIv = QByteArrayLiteral("Tw8kP2xQm5Rv9Lc3");

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void fuzzTextRoute(const QByteArray& input)
{
    check(hexToBytes(input).size() == (input.size() + 1) / 2);
    // The route hands the value over as text; bytes that are not UTF-8 arrive as U+FFFD.
    const QString password = decryptPassword(QString::fromUtf8(input), kKey, kIv);
    check(!password.contains(QChar(0)));
}

// The first two bytes choose the output capacity and key length, the rest is the cipher text.
void fuzzBlockDecipher(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return;
    const std::size_t capacity = 2u * data[0];
    const std::size_t keyLength = data[1] & 0x3f;
    const bool removePadding = (data[1] & 0x40) != 0;
    const std::uint8_t* cipherText = data + 2;
    const std::size_t length = size - 2;

    const auto key = std::make_unique<std::uint8_t[]>(keyLength);
    for (std::size_t i = 0; i < keyLength; ++i)
        key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const auto output = std::make_unique<std::uint8_t[]>(capacity);
    std::size_t padding = 0;
    const AesCbcResult result = aesCbcDecrypt(cipherText, length, key.get(), keyLength,
                                              reinterpret_cast<const std::uint8_t*>(kIv.constData()), output.get(),
                                              capacity, removePadding ? &padding : nullptr);

    const bool keyValid = keyLength == 16 || keyLength == 24 || keyLength == 32;
    if (length % 16 != 0)
        check(result == AesCbcBadLength);
    else if (!keyValid)
        check(result == AesCbcBadKeySize);
    else if (length == 0 || capacity < length - (removePadding ? 16 : 0))
        check(result == AesCbcBadOutput);
    else if (!removePadding)
        check(result == AesCbcOk);
    else
        check(result == AesCbcBadPadding || result == AesCbcBadOutput
              || (result == AesCbcOk && padding >= 1 && padding <= 16));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzTextRoute(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    fuzzBlockDecipher(data, size);
    return 0;
}
