#include "ConsoleLines.h"

#include "LineBlock.h"
#include "Utf8Sequence.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace
{

constexpr int kUtf8Mib = 106;

struct Scan {
    bool valid = true;
    bool emptyLines = false;
    int lineFeeds = 0;
};

// Whether the bytes are valid UTF-8, and their line feeds: sixteen ASCII bytes at a time where it can.
Scan scan(const char* data, int size)
{
    Scan result;
    const auto* const begin = reinterpret_cast<const unsigned char*>(data);
    const unsigned char* const end = begin + size;
    const unsigned char* p = begin;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    const __m128i lineFeed = _mm_set1_epi8('\n');
    __m128i counts = zero; // per byte position, at most 255 before they are added up
    __m128i adjacent = zero; // a line feed right after another
    int counted = 0;
    const auto addUp = [&] {
        const __m128i sums = _mm_sad_epu8(counts, zero);
        result.lineFeeds += _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
        counts = zero;
        counted = 0;
    };
#endif
    while (p != end) {
#ifdef __SSE2__
        // The byte before is looked at too, so the first one goes the slow way.
        if (p != begin && end - p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            if (_mm_movemask_epi8(bytes) == 0) {
                const __m128i feeds = _mm_cmpeq_epi8(bytes, lineFeed);
                const __m128i before
                    = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1)), lineFeed);
                adjacent = _mm_or_si128(adjacent, _mm_and_si128(feeds, before));
                counts = _mm_sub_epi8(counts, feeds);
                if (++counted == 255)
                    addUp();
                p += 16;
                continue;
            }
        }
#endif
        if (*p < 0x80) {
            if (*p == '\n') {
                ++result.lineFeeds;
                if (p == begin || p[-1] == '\n')
                    result.emptyLines = true;
            }
            ++p;
            continue;
        }
        const int length = int(Utf8Sequence::length(p, std::size_t(end - p)));
        if (length == 0) {
            result.valid = false;
            return result;
        }
        p += length;
    }
#ifdef __SSE2__
    addUp();
    if (_mm_movemask_epi8(adjacent) != 0)
        result.emptyLines = true;
#endif
    return result;
}

// How many bytes at the end of the bytes begin a character that has not come whole yet.
int unfinishedTail(const char* data, int size)
{
    const auto* const bytes = reinterpret_cast<const unsigned char*>(data);
    for (int back = 1; back <= std::min(size, 3); ++back) {
        const unsigned char byte = bytes[size - back];
        if ((byte & 0xc0) == 0x80)
            continue;
        const int length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

// The lines of valid UTF-8 bytes less their empty ones.
ConsoleLines::Block withoutEmptyLines(const char* data, int size)
{
    ConsoleLines::Block block;
    block.utf8.reserve(size);
    LineBlock::forEachLine(QByteArray::fromRawData(data, size), [&block](const char* line, int length) {
        if (length == 0)
            return;
        block.utf8.append(line, length);
        block.utf8.append('\n');
        ++block.lines;
    });
    return block;
}

} // namespace

ConsoleLines::ConsoleLines(QTextCodec* codec, int maxPending)
    : m_decoder(codec->mibEnum() == kUtf8Mib ? nullptr : codec->makeDecoder())
    , m_maxPending(maxPending)
{
}

bool ConsoleLines::hasPending() const
{
    if (m_decoder)
        return !m_pendingText.isEmpty();
    return m_committed - unfinishedTail(m_pending.constData(), m_committed) > 0;
}

char* ConsoleLines::reserve(int size)
{
    m_pending.resize(m_committed + size);
    return m_pending.data() + m_committed;
}

ConsoleLines::Block ConsoleLines::commit(int size)
{
    int scanFrom = m_committed;
    m_committed += size;
    m_pending.resize(m_committed);
    if (m_decoder) {
        const QString text = m_decoder->toUnicode(m_pending.constData(), m_committed);
        m_pending.resize(0);
        m_committed = 0;
        return decodeLines(text);
    }
    if (m_atStart && m_committed >= 3) {
        if (m_pending.startsWith("\xef\xbb\xbf")) {
            m_pending.remove(0, 3);
            m_committed -= 3;
            scanFrom = 0;
        }
        m_atStart = false;
    }
    return takeLines(scanFrom);
}

ConsoleLines::Block ConsoleLines::feed(const QByteArray& bytes)
{
    std::memcpy(reserve(bytes.size()), bytes.constData(), std::size_t(bytes.size()));
    return commit(bytes.size());
}

ConsoleLines::Block ConsoleLines::takeLines(int scanFrom)
{
    const char* const data = m_pending.constData();
    // The last line end of the new bytes; those before them hold none.
    const auto newBegin = std::make_reverse_iterator(data + scanFrom);
    const auto last = std::find(std::make_reverse_iterator(data + m_committed), newBegin, '\n');
    if (last == newBegin) {
        if (m_committed >= m_maxPending)
            return flush();
        return {};
    }
    const int size = int(last.base() - data);
    const Scan found = scan(data, size);
    Block block;
    if (!found.valid) {
        block = decodeLines(LineBlock::decode(data, size));
    } else if (found.emptyLines) {
        block = withoutEmptyLines(data, size);
    } else {
        block.utf8 = QByteArray(data, size);
        block.lines = found.lineFeeds;
    }
    m_pending.remove(0, size);
    m_committed -= size;
    if (m_committed >= m_maxPending) {
        const Block cut = flush();
        block.utf8 += cut.utf8;
        block.lines += cut.lines;
    }
    return block;
}

ConsoleLines::Block ConsoleLines::flush()
{
    if (m_decoder) {
        if (m_pendingText.isEmpty())
            return {};
        Block block;
        block.utf8 = m_pendingText.toUtf8() + '\n';
        block.lines = 1;
        m_pendingText.clear();
        return block;
    }
    return cutPending(m_committed - unfinishedTail(m_pending.constData(), m_committed));
}

ConsoleLines::Block ConsoleLines::peek() const
{
    if (m_decoder) {
        if (m_pendingText.isEmpty())
            return {};
        return Block { m_pendingText.toUtf8() + '\n', 1 };
    }
    return pendingLine(m_committed - unfinishedTail(m_pending.constData(), m_committed));
}

// The first size bytes of the unfinished line, as a line of their own.
ConsoleLines::Block ConsoleLines::cutPending(int size)
{
    Block block = pendingLine(size);
    if (block.lines > 0) {
        m_pending.remove(0, size);
        m_committed -= size;
    }
    return block;
}

ConsoleLines::Block ConsoleLines::pendingLine(int size) const
{
    if (size <= 0)
        return {};
    Block block;
    const char* const data = m_pending.constData();
    if (scan(data, size).valid)
        block.utf8 = QByteArray(data, size) + '\n';
    else
        block.utf8 = LineBlock::decode(data, size).toUtf8() + '\n';
    block.lines = 1;
    return block;
}

// Splits decoded text into lines; what follows its last line feed becomes, for other encodings, the unfinished line.
ConsoleLines::Block ConsoleLines::decodeLines(const QString& text)
{
    QString joined;
    int lines = 0;
    int begin = 0;
    QString& pending = m_pendingText;
    for (int end = text.indexOf(QLatin1Char('\n')); end >= 0; end = text.indexOf(QLatin1Char('\n'), begin)) {
        if (!pending.isEmpty()) {
            pending.append(text.midRef(begin, end - begin));
            joined += pending;
            joined += QLatin1Char('\n');
            pending.clear();
            ++lines;
        } else if (end > begin) {
            joined += text.midRef(begin, end - begin);
            joined += QLatin1Char('\n');
            ++lines;
        }
        begin = end + 1;
    }
    Block block;
    if (begin < text.size() && m_decoder) {
        pending.append(text.midRef(begin));
        if (pending.size() >= m_maxPending) {
            joined += pending;
            joined += QLatin1Char('\n');
            pending.clear();
            ++lines;
        }
    }
    block.utf8 = joined.toUtf8();
    block.lines = lines;
    return block;
}
