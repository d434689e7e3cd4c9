#include "PasswordCipher.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <stdexcept>

namespace
{

const QByteArray DefaultKey = "Vq7mZt3RbW9xLp2d";
const QByteArray DefaultIv = "Tw8kP2xQm5Rv9Lc3";

// FIPS-197 appendix C: one block, 00112233445566778899aabbccddeeff under the key 000102…
const QByteArray FipsPlain = QByteArray::fromHex("00112233445566778899aabbccddeeff");
const QByteArray FipsKey128 = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
const QByteArray FipsCipher128 = QByteArray::fromHex("69c4e0d86a7b0430d8cdb78070b4c55a");

const std::uint8_t* bytes(const QByteArray& data)
{
    return reinterpret_cast<const std::uint8_t*>(data.constData());
}

std::uint8_t* bytes(QByteArray& data)
{
    return reinterpret_cast<std::uint8_t*>(data.data());
}

QByteArray xorBlocks(const QByteArray& a, const QByteArray& b)
{
    QByteArray out(a.size(), '\0');
    for (int i = 0; i < a.size(); ++i)
        out[i] = static_cast<char>(a[i] ^ b[i]);
    return out;
}

// Cipher text whose last block deciphers to lastBlock: the FIPS block is chained with a chosen
// predecessor (or vector), so any final plaintext can be made without an encipherer.
struct Crafted {
    QByteArray cipherText;
    QByteArray iv;
};

Crafted craftLastBlock(const QByteArray& lastBlock, int blocks)
{
    const QByteArray chain = xorBlocks(FipsPlain, lastBlock);
    if (blocks == 1)
        return { FipsCipher128, chain };
    return { chain + FipsCipher128, QByteArray(16, '\x5a') };
}

} // namespace

class TestPasswordCipher : public QObject
{
    Q_OBJECT

private slots:
    void singleBlockVectors_data();
    void singleBlockVectors();
    void cbcVectors_data();
    void cbcVectors();
    void keySchedule();
    void refusals_data();
    void refusals();
    void validPadding_data();
    void validPadding();
    void badPadding_data();
    void badPadding();
    void oneBlockWithSmallOutput_data();
    void oneBlockWithSmallOutput();
    void hexToBytes_data();
    void hexToBytes();
    void decryptPassword_data();
    void decryptPassword();
    void opensslCipherTexts_data();
    void opensslCipherTexts();
};

void TestPasswordCipher::singleBlockVectors_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("cipher");
    QTest::newRow("AES-128") << FipsKey128 << FipsCipher128;
    QTest::newRow("AES-192") << QByteArray::fromHex("000102030405060708090a0b0c0d0e0f1011121314151617")
                             << QByteArray::fromHex("dda97ca4864cdfe06eaf70a0ec0d7191");
    QTest::newRow("AES-256") << QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f")
                             << QByteArray::fromHex("8ea2b7ca516745bfeafc49904b496089");
}

void TestPasswordCipher::singleBlockVectors()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, cipher);
    QByteArray out(16, '\0');
    QCOMPARE(aesCbcDecrypt(bytes(cipher), 16, bytes(key), key.size(), nullptr, bytes(out), out.size()), AesCbcOk);
    QCOMPARE(out.toHex(), FipsPlain.toHex());
}

void TestPasswordCipher::cbcVectors_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("cipher");
    QTest::newRow("F.2.2 CBC-AES128") << QByteArray::fromHex("2b7e151628aed2a6abf7158809cf4f3c")
                                      << QByteArray::fromHex("7649abac8119b246cee98e9b12e9197d"
                                                             "5086cb9b507219ee95db113a917678b2"
                                                             "73bed6b8e3c1743b7116e69e22229516"
                                                             "3ff1caa1681fac09120eca307586e1a7");
    QTest::newRow("F.2.4 CBC-AES192") << QByteArray::fromHex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b")
                                      << QByteArray::fromHex("4f021db243bc633d7178183a9fa071e8"
                                                             "b4d9ada9ad7dedf4e5e738763f69145a"
                                                             "571b242012fb7ae07fa9baac3df102e0"
                                                             "08b0e27988598881d920a9e64f5615cd");
    QTest::newRow("F.2.6 CBC-AES256") << QByteArray::fromHex(
        "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4")
                                      << QByteArray::fromHex("f58c4c04d6e5f1ba779eabfb5f7bfbd6"
                                                             "9cfc4e967edb808d679f777bc6702c7d"
                                                             "39f23369a9d9bacfa530e26304231461"
                                                             "b2eb05e2c39be9fcda6c19078c6a9d1b");
}

void TestPasswordCipher::cbcVectors()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, cipher);
    const QByteArray iv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    const QByteArray plain = QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172a"
                                                 "ae2d8a571e03ac9c9eb76fac45af8e51"
                                                 "30c81c46a35ce411e5fbc1191a0a52ef"
                                                 "f69f2445df4f9b17ad2b417be66c3710");
    QByteArray out(cipher.size(), '\0');
    QCOMPARE(aesCbcDecrypt(bytes(cipher), cipher.size(), bytes(key), key.size(), bytes(iv), bytes(out), out.size()),
             AesCbcOk);
    QCOMPARE(out.toHex(), plain.toHex());
}

void TestPasswordCipher::keySchedule()
{
    const QByteArray key = QByteArray::fromHex("2b7e151628aed2a6abf7158809cf4f3c");
    const auto roundKeys = aesExpandKey(bytes(key), 16);
    QCOMPARE(roundKeys.size(), std::size_t(11));
    // FIPS-197 appendix A.1, words 40 to 43.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(roundKeys.back().data()), 16).toHex(),
             QByteArray("d014f9a8c9ee2589e13f0cc8b6630ca6"));
    const QByteArray longKey(32, '\x01');
    QCOMPARE(aesExpandKey(bytes(longKey), 24).size(), std::size_t(13));
    QCOMPARE(aesExpandKey(bytes(longKey), 32).size(), std::size_t(15));

    for (const std::size_t length : { 0, 15, 17, 31, 33 }) {
        try {
            aesExpandKey(bytes(longKey), length);
            QFAIL(qPrintable(QStringLiteral("no error for a key of %1 bytes").arg(length)));
        } catch (const std::invalid_argument& error) {
            QCOMPARE(QByteArray(error.what()), QByteArray("Invalid key size"));
        }
    }
}

void TestPasswordCipher::refusals_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("keyLength");
    QTest::addColumn<int>("capacity");
    QTest::addColumn<bool>("removePadding");
    QTest::addColumn<int>("expected");
    QTest::newRow("15 bytes") << 15 << 16 << 64 << true << int(AesCbcBadLength);
    QTest::newRow("33 bytes") << 33 << 16 << 64 << false << int(AesCbcBadLength);
    QTest::newRow("length before key") << 17 << 7 << 64 << true << int(AesCbcBadLength);
    QTest::newRow("key of 15") << 32 << 15 << 64 << true << int(AesCbcBadKeySize);
    QTest::newRow("key of 0") << 32 << 0 << 64 << false << int(AesCbcBadKeySize);
    QTest::newRow("key of 33") << 32 << 33 << 64 << true << int(AesCbcBadKeySize);
    QTest::newRow("key before empty text") << 0 << 20 << 64 << true << int(AesCbcBadKeySize);
    QTest::newRow("empty text") << 0 << 16 << 64 << true << int(AesCbcBadOutput);
    QTest::newRow("empty text, no padding") << 0 << 16 << 64 << false << int(AesCbcBadOutput);
    QTest::newRow("capacity below length") << 32 << 16 << 31 << false << int(AesCbcBadOutput);
    QTest::newRow("capacity below length less a block") << 48 << 16 << 31 << true << int(AesCbcBadOutput);
}

// Refused calls write nothing.
void TestPasswordCipher::refusals()
{
    QFETCH(int, length);
    QFETCH(int, keyLength);
    QFETCH(int, capacity);
    QFETCH(bool, removePadding);
    QFETCH(int, expected);
    const QByteArray cipher(64, '\x11');
    const QByteArray key(32, '\x22');
    const QByteArray iv(16, '\x33');
    QByteArray out(64, '\xee');
    std::size_t padding = 99;
    QCOMPARE(int(aesCbcDecrypt(bytes(cipher), length, bytes(key), keyLength, bytes(iv), bytes(out), capacity,
                               removePadding ? &padding : nullptr)),
             expected);
    QCOMPARE(out, QByteArray(64, '\xee'));
    QCOMPARE(padding, std::size_t(99));
}

void TestPasswordCipher::validPadding_data()
{
    QTest::addColumn<QByteArray>("lastBlock");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<int>("expectedPadding");
    QTest::newRow("one byte, one block") << QByteArray("fifteen chars!!\x01") << 1 << 1;
    QTest::newRow("five bytes, two blocks") << QByteArray("hello world\x05\x05\x05\x05\x05") << 2 << 5;
    QTest::newRow("full block, one block") << QByteArray(16, '\x10') << 1 << 16;
    QTest::newRow("full block, two blocks") << QByteArray(16, '\x10') << 2 << 16;
}

void TestPasswordCipher::validPadding()
{
    QFETCH(QByteArray, lastBlock);
    QFETCH(int, blocks);
    QFETCH(int, expectedPadding);
    const Crafted crafted = craftLastBlock(lastBlock, blocks);
    QByteArray withoutRemoval(crafted.cipherText.size(), '\0');
    QCOMPARE(aesCbcDecrypt(bytes(crafted.cipherText), crafted.cipherText.size(), bytes(FipsKey128), 16,
                           bytes(crafted.iv), bytes(withoutRemoval), withoutRemoval.size()),
             AesCbcOk);
    QCOMPARE(withoutRemoval.right(16), lastBlock);

    QByteArray out(2 * crafted.cipherText.size(), '\0');
    std::size_t padding = 0;
    QCOMPARE(aesCbcDecrypt(bytes(crafted.cipherText), crafted.cipherText.size(), bytes(FipsKey128), 16,
                           bytes(crafted.iv), bytes(out), out.size(), &padding),
             AesCbcOk);
    QCOMPARE(int(padding), expectedPadding);
    const int textEnd = crafted.cipherText.size() - expectedPadding;
    QCOMPARE(out.left(textEnd), withoutRemoval.left(textEnd));
    QCOMPARE(out.mid(textEnd), QByteArray(out.size() - textEnd, '\0'));
}

void TestPasswordCipher::badPadding_data()
{
    QTest::addColumn<QByteArray>("lastBlock");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<int>("expectedPadding");
    for (const int blocks : { 1, 2 }) {
        const QByteArray suffix = blocks == 1 ? " (one block)" : " (two blocks)";
        QTest::newRow("padding 0" + suffix) << QByteArray("abcdefghijklmno\x00", 16) << blocks << 0;
        QTest::newRow("padding 17" + suffix) << QByteArray("abcdefghijklmno\x11") << blocks << 17;
        QTest::newRow("padding 255" + suffix) << QByteArray("abcdefghijklmno\xff") << blocks << 255;
        QTest::newRow("unequal bytes" + suffix) << QByteArray("abcdefghijklm\x02\x03\x03") << blocks << 3;
        QTest::newRow("padding 16, first byte differs" + suffix)
            << QByteArray("\x0f") + QByteArray(15, '\x10') << blocks << 16;
    }
}

// On bad padding the last output block stays zero and the earlier ones keep their text.
void TestPasswordCipher::badPadding()
{
    QFETCH(QByteArray, lastBlock);
    QFETCH(int, blocks);
    QFETCH(int, expectedPadding);
    const Crafted crafted = craftLastBlock(lastBlock, blocks);
    QByteArray withoutRemoval(crafted.cipherText.size(), '\0');
    aesCbcDecrypt(bytes(crafted.cipherText), crafted.cipherText.size(), bytes(FipsKey128), 16, bytes(crafted.iv),
                  bytes(withoutRemoval), withoutRemoval.size());

    QByteArray out(2 * crafted.cipherText.size(), '\0');
    std::size_t padding = 0;
    QCOMPARE(aesCbcDecrypt(bytes(crafted.cipherText), crafted.cipherText.size(), bytes(FipsKey128), 16,
                           bytes(crafted.iv), bytes(out), out.size(), &padding),
             AesCbcBadPadding);
    QCOMPARE(int(padding), expectedPadding);
    const int earlier = crafted.cipherText.size() - 16;
    QCOMPARE(out.left(earlier), withoutRemoval.left(earlier));
    QCOMPARE(out.mid(earlier), QByteArray(out.size() - earlier, '\0'));
}

void TestPasswordCipher::oneBlockWithSmallOutput_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("expected");
    const QByteArray abc = "abc" + QByteArray(13, '\x0d');
    QTest::newRow("exact fit") << abc << 3 << int(AesCbcOk);
    QTest::newRow("one byte short") << abc << 2 << int(AesCbcBadOutput);
    QTest::newRow("no room, full padding") << QByteArray(16, '\x10') << 0 << int(AesCbcOk);
}

// A one-block text with padding removal needs no room for the padding; nothing is written past the capacity.
void TestPasswordCipher::oneBlockWithSmallOutput()
{
    QFETCH(QByteArray, block);
    QFETCH(int, capacity);
    QFETCH(int, expected);
    const Crafted crafted = craftLastBlock(block, 1);
    QByteArray buffer(32, '\xcc');
    std::fill(buffer.begin(), buffer.begin() + capacity, '\0');
    std::size_t padding = 0;
    QCOMPARE(int(aesCbcDecrypt(bytes(crafted.cipherText), 16, bytes(FipsKey128), 16, bytes(crafted.iv), bytes(buffer),
                               capacity, &padding)),
             expected);
    QCOMPARE(buffer.mid(capacity), QByteArray(32 - capacity, '\xcc'));
    if (expected == AesCbcOk)
        QCOMPARE(buffer.left(capacity), block.left(capacity));
}

void TestPasswordCipher::hexToBytes_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("lower case") << QByteArray("4a6b") << QByteArray("\x4a\x6b");
    QTest::newRow("upper case") << QByteArray("4A6B") << QByteArray("\x4a\x6b");
    QTest::newRow("odd length") << QByteArray("4a5") << QByteArray("\x4a\x05");
    QTest::newRow("minus sign") << QByteArray("-1") << QByteArray("\xff");
    QTest::newRow("minus and digit f") << QByteArray("-f") << QByteArray("\xf1");
    QTest::newRow("plus sign") << QByteArray("+f") << QByteArray("\x0f");
    QTest::newRow("leading blank") << QByteArray(" 7\t8") << QByteArray("\x07\x08");
    QTest::newRow("sign without digit") << QByteArray("-z") << QByteArray(1, '\0');
    QTest::newRow("no digit") << QByteArray("zz4a") << QByteArray("\x00\x4a", 2);
    QTest::newRow("stops at non-digit") << QByteArray("5g") << QByteArray("\x05");
    QTest::newRow("0x prefix") << QByteArray("0x") << QByteArray(1, '\0');
}

void TestPasswordCipher::hexToBytes()
{
    QFETCH(QByteArray, hex);
    QFETCH(QByteArray, expected);
    QCOMPARE(::hexToBytes(hex).toHex(), expected.toHex());
}

void TestPasswordCipher::decryptPassword_data()
{
    // Made with: printf %s PASSWORD | openssl enc -aes-128-cbc -K <hex of key> -iv <hex of vector>
    QTest::addColumn<QString>("cipherHex");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("iv");
    QTest::addColumn<QString>("expected");
    QTest::newRow("short") << "25c524d4b0ba2a8e7c93aa54ecd26d4e" << DefaultKey << DefaultIv << "secret";
    QTest::newRow("upper case") << "25C524D4B0BA2A8E7C93AA54ECD26D4E" << DefaultKey << DefaultIv << "secret";
    QTest::newRow("16 characters") << "cd1663cecb303fbe81c324e6b3b39acf6a5ed66e70546f7dfb7d259b47d5c634" << DefaultKey
                                   << DefaultIv << "16charsPassword!";
    QTest::newRow("UTF-8") << "9e177adbf9419c2168fd06af23b4919c33cbebfec1aeba9df7579a693129fd9a" << DefaultKey
                           << DefaultIv << QString::fromUtf8("Pässwörd-密码");
    QTest::newRow("31 digits, last one alone") << "93f253a51e6c77da26029a5685c3f6a" << DefaultKey << DefaultIv << "pw8";
    QTest::newRow("empty") << "" << DefaultKey << DefaultIv << "";
    QTest::newRow("30 digits") << "25c524d4b0ba2a8e7c93aa54ecd26d" << DefaultKey << DefaultIv << "";
    QTest::newRow("other key") << "25c524d4b0ba2a8e7c93aa54ecd26d4e" << QByteArray("Vq7mZt3RbW9xLp2e") << DefaultIv
                               << "";
    QTest::newRow("key of 15") << "25c524d4b0ba2a8e7c93aa54ecd26d4e" << DefaultKey.left(15) << DefaultIv << "";
    QTest::newRow("vector of 15") << "25c524d4b0ba2a8e7c93aa54ecd26d4e" << DefaultKey << DefaultIv.left(15) << "";
}

void TestPasswordCipher::decryptPassword()
{
    QFETCH(QString, cipherHex);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, iv);
    QFETCH(QString, expected);
    QCOMPARE(::decryptPassword(cipherHex, key, iv), expected);
}

void TestPasswordCipher::opensslCipherTexts_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<bool>("addPadding");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ASCII") << QByteArray("correct horse") << true << "correct horse";
    QTest::newRow("16 characters") << QByteArray("exactly16chars!!") << true << "exactly16chars!!";
    QTest::newRow("three blocks") << QByteArray("a password of forty characters, roughly") << true
                                  << "a password of forty characters, roughly";
    QTest::newRow("UTF-8") << QString::fromUtf8("пароль-密码-ü").toUtf8() << true << QString::fromUtf8("пароль-密码-ü");
    QTest::newRow("cut at zero byte") << QByteArray("abc\0def", 7) << true << "abc";
    QTest::newRow("invalid UTF-8") << QByteArray("a\xff") << true << QString::fromUtf8("a\xef\xbf\xbd");
    const QByteArray first = "0123456789abcdef";
    QTest::newRow("padding 0 keeps earlier blocks")
        << first + QByteArray("tail\0\0\0\0\0\0\0\0\0\0\0\0", 16) << false << QString::fromLatin1(first);
    QTest::newRow("padding 17 keeps earlier blocks")
        << first + QByteArray(16, '\x11') << false << QString::fromLatin1(first);
    QTest::newRow("unequal padding keeps earlier blocks")
        << first + QByteArray("tail tail tai\x02\x03\x03") << false << QString::fromLatin1(first);
    QTest::newRow("bad padding, one block") << QByteArray(16, '\x11') << false << "";
}

void TestPasswordCipher::opensslCipherTexts()
{
    QFETCH(QByteArray, plain);
    QFETCH(bool, addPadding);
    QFETCH(QString, expected);
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        QSKIP("openssl is not installed");

    QStringList arguments { "enc", "-aes-128-cbc",
                            "-K",  QString::fromLatin1(DefaultKey.toHex()),
                            "-iv", QString::fromLatin1(DefaultIv.toHex()) };
    if (!addPadding)
        arguments << "-nopad";
    QProcess process;
    process.start(openssl, arguments);
    QVERIFY(process.waitForStarted());
    process.write(plain);
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished());
    QCOMPARE(process.exitCode(), 0);
    const QString hex = QString::fromLatin1(process.readAllStandardOutput().toHex());

    QCOMPARE(::decryptPassword(hex, DefaultKey, DefaultIv), expected);
    QCOMPARE(::decryptPassword(hex.toUpper(), DefaultKey, DefaultIv), expected);
}

QTEST_GUILESS_MAIN(TestPasswordCipher)
#include "tst_passwordcipher.moc"
