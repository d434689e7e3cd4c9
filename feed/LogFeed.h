#pragma once

#include "LogLine.h"
#include "SpinLock.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

#include <vector>

// Carries output lines from the runner threads to the GUI thread. It keeps only the newest
// lines the log page can show, so a service printing faster than the page can draw neither
// grows the event queue nor slows down; the page ends as if every line had been appended.
class LogFeed final : public QObject
{
    Q_OBJECT

public:
    // The GUI thread takes the lines at most once per interval: a line after a quiet spell
    // shows at once, and a flood costs one hand-over per interval, not one per line.
    static constexpr int kDrainIntervalMs = 30;
    // Texts up to this long are copied into the ring itself.
    static constexpr int kInlineUnits = 160;
    // A longer text is kept cut short, with "…": a line without an end comes in pieces this long, and a page of them
    // must not hold hundreds of megabytes. The log file keeps every character.
    static constexpr int kMaxTextUnits = 1024;

    explicit LogFeed(int capacity, QObject* parent = nullptr);

    // Any thread. readAtMsecs: when the text was read, since the epoch, or 0 for the time the page gets it.
    void push(const QString& tag, const QString& text, qint64 readAtMsecs = 0);
    // Any thread: lines lines in UTF-8, each followed by a line feed, as a reader's block holds them, all read at
    // readAtMsecs. The block is shared, not copied, and only the lines the page gets are decoded, on the GUI thread.
    // colours: where the block's lines were coloured, if anywhere; shared as the block is.
    void pushLines(const QString& tag, const QByteArray& utf8, int lines, qint64 readAtMsecs = 0,
                   const ColourSpans& colours = {});

signals:
    // GUI thread, oldest line first.
    void linesReady(const QVector<LogLine>& lines);

private:
    // Under a flood nearly every line is overwritten before the page could show it, so a short text is copied
    // into the ring: no allocation and no reference counting on the runner's thread, and the strings the page gets
    // are made and freed on the GUI thread.
    struct Slot {
        static constexpr int kLongText = -1;
        static constexpr int kBlock = -2;

        QString tag;
        QString longText; // a text beyond kInlineUnits
        QByteArray block; // lines of a block
        ColourSpans colours; // of the block's lines
        int offset = 0; // of the copied text in Ring::units
        int length = 0; // of the copied text, or kLongText, or kBlock
        int lines = 1;
        qint64 readAtMsecs = 0;
    };
    // The newest lines, oldest first from `first`. A slot holds a line or a block of them, and the oldest slots go
    // once the newer ones hold as many lines as the page shows, so the slots are at most one more than the lines
    // kept. The copied texts lie one after the other in `units`, so a flood of short lines touches little more memory
    // than their own size; room for one text more than the slots hold keeps the texts of the slots in use from being
    // overwritten.
    struct Ring {
        explicit Ring(int capacity); // at least one line
        Slot& append(int lines);
        Slot& at(size_t i);
        // Where a copied text of that length goes: after the newest one, or at the start if it does not fit.
        QChar* placeText(Slot& slot, int length);
        void clear();

        std::vector<Slot> entries;
        size_t first = 0;
        size_t count = 0;
        size_t capacity = 0; // lines
        size_t lines = 0; // in the slots
        std::vector<QChar> units;
        size_t unitsEnd = 0;
    };

    void scheduleDrain();
    void drain();
    // After a push, outside the lock: asks for a drain unless one is asked for already.
    void askForDrain(bool pending);

    // What a runner touches on every line, on cache lines of its own, so that the GUI thread's writes to the fields
    // around it do not slow the runners down (bench/README.md).
    struct alignas(64) Inlet {
        explicit Inlet(int capacity);

        // Held only for a slot's copy or a swap of rings, too short for a mutex's calls to pay (bench/README.md);
        // not QMutex in any case, whose futex fast path is hidden from ThreadSanitizer.
        SpinLock lock;
        Ring filling; // guarded by lock
        bool drainPending = false; // guarded by lock
    };

    Inlet m_inlet;
    Ring m_taken; // GUI thread only: the lines of the hand-over being made
    QTimer m_drainTimer;
    QElapsedTimer m_sinceDrain;

    Q_DISABLE_COPY_MOVE(LogFeed)
};
