/*
 * Deciphers hex text encrypted with AES in CBC mode, using its own AES arithmetic. decryptPassword
 * turns the hex into bytes with hexToBytes and passes them to aesCbcDecrypt, which checks the
 * sizes, has aesExpandKey derive the round keys once and runs invCipher on the blocks, XORing each
 * result with the cipher block before it. The byte tables are worked out at compile time, and no
 * state is kept between calls. The forward S-box is needed for the key schedule and for building
 * its inverse; the blocks themselves use the inverse.
 */
#include "PasswordCipher.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace
{

constexpr std::size_t BlockSize = 16;
using Block = std::array<std::uint8_t, BlockSize>;
using ByteTable = std::array<std::uint8_t, 256>;

// Multiplies by x in the field: a top bit that falls out is folded back as 0x1b. So 0x57 gives
// 0xae, and 0xae gives 0x5c ^ 0x1b = 0x47.
constexpr std::uint8_t xtime(std::uint8_t x)
{
    return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0x00));
}

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
constexpr std::uint8_t gmul(std::uint8_t a, std::uint8_t b)
{
    std::uint8_t product = 0;
    // Adds up a doubled once for each bit position of b that is set: for b = 14, binary 1110, the
    // product is 2a ^ 4a ^ 8a.
    while (b != 0) {
        if (b & 1)
            product ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return product;
}

constexpr std::uint8_t rotl8(std::uint8_t x, int shift)
{
    // The shift works on an int, so the cast has to drop the bits above the eighth: 0x81 rotated
    // by 1 is 0x103 before the cast and 0x03 after it.
    return static_cast<std::uint8_t>((x << shift) | (x >> (8 - shift)));
}

// The S-box is derived rather than typed in: multiplicative inverse followed by the affine map. Inverses come from
// powers of the generator 3; a search over all products would exceed clang's and MSVC's constexpr step limits.
constexpr ByteTable makeSbox()
{
    ByteTable power {};
    ByteTable logarithm {};
    std::uint8_t p = 1;
    // The 255 powers of 3 meet each nonzero byte once, so the two tables undo each other. p ^
    // xtime(p) is p times 3.
    for (std::size_t i = 0; i < 255; ++i) {
        power[i] = p;
        logarithm[p] = static_cast<std::uint8_t>(i);
        p = static_cast<std::uint8_t>(p ^ xtime(p));
    }
    ByteTable box {};
    for (std::size_t x = 0; x < 256; ++x) {
        // The inverse of 3^n is 3^(255 - n). The remainder matters for x = 1, whose logarithm is
        // 0: it leads to power[0] = 1, while power[255] is never filled. Zero has no inverse and
        // stands for itself.
        const std::uint8_t inverse = x == 0 ? 0 : power[(255 - logarithm[x]) % 255];
        box[x] = static_cast<std::uint8_t>(inverse ^ rotl8(inverse, 1) ^ rotl8(inverse, 2) ^ rotl8(inverse, 3)
                                           ^ rotl8(inverse, 4) ^ 0x63);
    }
    return box;
}

constexpr ByteTable makeInverse(const ByteTable& box)
{
    ByteTable inverse {};
    // The S-box is a permutation, so this loop writes each entry of the inverse exactly once.
    for (std::size_t x = 0; x < 256; ++x)
        inverse[box[x]] = static_cast<std::uint8_t>(x);
    return inverse;
}

constexpr ByteTable Sbox = makeSbox();
constexpr ByteTable InvSbox = makeInverse(Sbox);
// Known entries of the standard S-box: a slip in the field arithmetic above stops the build here.
static_assert(Sbox[0x00] == 0x63 && Sbox[0x01] == 0x7c && Sbox[0x53] == 0xed && Sbox[0xff] == 0x16
              && InvSbox[0x63] == 0x00);

void addRoundKey(Block& state, const AesRoundKey& roundKey)
{
    for (std::size_t i = 0; i < BlockSize; ++i)
        state[i] ^= roundKey[i];
}

void invSubBytes(Block& state)
{
    for (auto& byte : state)
        byte = InvSbox[byte];
}

// Byte 4c + r is row r of column c; row r moves r columns to the right.
void invShiftRows(Block& state)
{
    // The copy is needed because a move in place would overwrite bytes still to be read. Row 1 of
    // column 3, byte 13, wraps round to byte 1; row 0 stays where it is.
    const Block old = state;
    for (std::size_t r = 1; r < 4; ++r) {
        for (std::size_t c = 0; c < 4; ++c)
            state[4 * ((c + r) % 4) + r] = old[4 * c + r];
    }
}

void invMixColumns(Block& state)
{
    for (std::size_t c = 0; c < 4; ++c) {
        std::uint8_t* column = state.data() + 4 * c;
        // All four bytes are saved first, since each result needs the whole old column. The
        // factors undo the forward column mix, each row being the one above turned right by one
        // place.
        const std::uint8_t s0 = column[0], s1 = column[1], s2 = column[2], s3 = column[3];
        column[0] = gmul(s0, 14) ^ gmul(s1, 11) ^ gmul(s2, 13) ^ gmul(s3, 9);
        column[1] = gmul(s0, 9) ^ gmul(s1, 14) ^ gmul(s2, 11) ^ gmul(s3, 13);
        column[2] = gmul(s0, 13) ^ gmul(s1, 9) ^ gmul(s2, 14) ^ gmul(s3, 11);
        column[3] = gmul(s0, 11) ^ gmul(s1, 13) ^ gmul(s2, 9) ^ gmul(s3, 14);
    }
}

// Undoes the encryption rounds from the last to the first, so roundKeys is used from its end. The
// first step has no invMixColumns because the last round of AES encryption does not mix columns.
Block invCipher(const std::uint8_t* in, const std::vector<AesRoundKey>& roundKeys)
{
    const std::size_t rounds = roundKeys.size() - 1;
    Block state;
    std::memcpy(state.data(), in, BlockSize);
    addRoundKey(state, roundKeys[rounds]);
    invShiftRows(state);
    invSubBytes(state);
    // Stops at 1, which also keeps the unsigned counter from wrapping; key 0 is applied after the
    // loop, without a column step.
    for (std::size_t round = rounds - 1; round >= 1; --round) {
        addRoundKey(state, roundKeys[round]);
        invMixColumns(state);
        invShiftRows(state);
        invSubBytes(state);
    }
    addRoundKey(state, roundKeys[0]);
    return state;
}

void xorInto(std::uint8_t* target, const std::uint8_t* mask)
{
    for (std::size_t i = 0; i < BlockSize; ++i)
        target[i] ^= mask[i];
}

bool validKeyLength(std::size_t keyLength)
{
    return keyLength == 16 || keyLength == 24 || keyLength == 32;
}

// The six characters that isspace takes in the C locale, whatever locale is set.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One hex pair read the way strtol(…, 16) reads it: blanks, a sign, then digits up to the first non-digit.
long readHexNumber(const char* text, int length)
{
    int i = 0;
    while (i < length && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long value = 0;
    for (; i < length; ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        value = value * 16 + digit;
    }
    // Text without a digit gives 0, "4z" gives 4 and "-1" gives -1, which hexToBytes cuts to 0xff.
    return negative ? -value : value;
}

} // namespace

std::vector<AesRoundKey> aesExpandKey(const std::uint8_t* key, std::size_t keyLength)
{
    if (!validKeyLength(keyLength))
        throw std::invalid_argument("Invalid key size");

    // A 16-byte key is 4 words and makes 10 rounds, thus 44 words or 11 round keys; a 32-byte key
    // is 8 words and makes 14 rounds and 60 words.
    const std::size_t nk = keyLength / 4;
    const std::size_t rounds = nk + 6;
    const std::size_t wordCount = 4 * (rounds + 1);
    std::vector<std::array<std::uint8_t, 4>> words(wordCount);
    for (std::size_t i = 0; i < nk; ++i)
        std::memcpy(words[i].data(), key + 4 * i, 4);

    std::uint8_t rcon = 0x01;
    // Each new word is the one nk places back XORed with the one just before it; the first word of
    // each group of nk is also rotated, substituted and given the round constant.
    for (std::size_t i = nk; i < wordCount; ++i) {
        std::array<std::uint8_t, 4> temp = words[i - 1];
        if (i % nk == 0) {
            temp = { Sbox[temp[1]], Sbox[temp[2]], Sbox[temp[3]], Sbox[temp[0]] };
            temp[0] ^= rcon;
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            // Reached with 32-byte keys alone: the middle word of each group of eight is
            // substituted too, without rotation or round constant.
            for (auto& byte : temp)
                byte = Sbox[byte];
        }
        for (std::size_t b = 0; b < 4; ++b)
            words[i][b] = words[i - nk][b] ^ temp[b];
    }

    std::vector<AesRoundKey> roundKeys(rounds + 1);
    for (std::size_t round = 0; round <= rounds; ++round) {
        for (std::size_t w = 0; w < 4; ++w)
            std::memcpy(roundKeys[round].data() + 4 * w, words[4 * round + w].data(), 4);
    }
    return roundKeys;
}

AesCbcResult aesCbcDecrypt(const std::uint8_t* cipherText, std::size_t length, const std::uint8_t* key,
                           std::size_t keyLength, const std::uint8_t* iv, std::uint8_t* output, std::size_t capacity,
                           std::size_t* paddingLength)
{
    if (length % BlockSize != 0)
        return AesCbcBadLength;
    if (!validKeyLength(keyLength))
        return AesCbcBadKeySize;
    // The pointer is also the switch: a null one means the last block is written whole, padding
    // and all.
    const bool removePadding = paddingLength != nullptr;
    // Removing the padding takes off 1 to 16 bytes, so the output may be up to one block shorter
    // than the input. This is the loosest bound; the exact one is checked once the padding is
    // known. An empty input is reported here as well.
    if (length == 0 || capacity < length - (removePadding ? BlockSize : 0))
        return AesCbcBadOutput;

    const std::vector<AesRoundKey> roundKeys = aesExpandKey(key, keyLength);
    const std::size_t blocks = length / BlockSize;

    Block work = invCipher(cipherText, roundKeys);
    if (iv != nullptr)
        xorInto(work.data(), iv);
    if (blocks == 1) {
        // The capacity may be below one block when padding is removed, so the first block stays in the work block.
        std::fill_n(output, capacity, std::uint8_t { 0 });
    } else {
        std::memcpy(output, work.data(), BlockSize);
        // Leaves out the last block, which may hold padding that the output has no room for. The
        // XOR reads the cipher block before this one after output has been written, so the two
        // buffers must not overlap.
        for (std::size_t i = 1; i + 1 < blocks; ++i) {
            const Block plain = invCipher(cipherText + i * BlockSize, roundKeys);
            std::memcpy(output + i * BlockSize, plain.data(), BlockSize);
            xorInto(output + i * BlockSize, cipherText + (i - 1) * BlockSize);
        }
        work = invCipher(cipherText + (blocks - 1) * BlockSize, roundKeys);
        xorInto(work.data(), cipherText + (blocks - 2) * BlockSize);
    }

    const std::size_t lastOffset = (blocks - 1) * BlockSize;
    if (!removePadding) {
        std::memcpy(output + lastOffset, work.data(), BlockSize);
        return AesCbcOk;
    }

    // PKCS#7 fills the block with bytes that hold their own count: 13 bytes of text are followed
    // by three bytes of 3.
    const std::size_t padding = work[BlockSize - 1];
    *paddingLength = padding;
    // On this result *paddingLength already holds the byte as read, and the blocks before the last
    // are already in output.
    if (padding == 0 || padding > BlockSize)
        return AesCbcBadPadding;
    if (!std::all_of(work.end() - static_cast<std::ptrdiff_t>(padding), work.end(),
                     [padding](std::uint8_t byte) { return byte == padding; }))
        return AesCbcBadPadding;
    if (capacity < lastOffset + (BlockSize - padding))
        return AesCbcBadOutput;
    std::memcpy(output + lastOffset, work.data(), BlockSize - padding);
    return AesCbcOk;
}

QByteArray hexToBytes(const QByteArray& hex)
{
    QByteArray bytes;
    // Rounded up because an odd last digit makes a byte of its own: "abc" gives 0xab and 0x0c.
    bytes.reserve((hex.size() + 1) / 2);
    for (int i = 0; i < hex.size(); i += 2) {
        const long value = readHexNumber(hex.constData() + i, std::min(2, hex.size() - i));
        bytes.append(static_cast<char>(static_cast<unsigned long>(value) & 0xffu));
    }
    return bytes;
}

QString decryptPassword(const QString& cipherHex, const QByteArray& key, const QByteArray& iv)
{
    // aesCbcDecrypt gets no length for the iv and reads 16 bytes from it, so the size has to be
    // checked here.
    if (iv.size() != static_cast<int>(BlockSize))
        return QString();
    const QByteArray cipherText = hexToBytes(cipherHex.toUtf8());
    QByteArray plain(2 * cipherText.size(), '\0');
    std::size_t padding = 0;
    // The result code is not looked at; the zero-filled buffer decides what comes back. A key of
    // the wrong size leaves it untouched and gives the empty text.
    aesCbcDecrypt(reinterpret_cast<const std::uint8_t*>(cipherText.constData()),
                  static_cast<std::size_t>(cipherText.size()), reinterpret_cast<const std::uint8_t*>(key.constData()),
                  static_cast<std::size_t>(key.size()), reinterpret_cast<const std::uint8_t*>(iv.constData()),
                  reinterpret_cast<std::uint8_t*>(plain.data()), static_cast<std::size_t>(plain.size()), &padding);
    // The buffer is twice the size of the cipher text, so zero bytes follow the plain text and end
    // it.
    return QString::fromUtf8(plain.constData(), static_cast<int>(qstrnlen(plain.constData(), plain.size())));
}
