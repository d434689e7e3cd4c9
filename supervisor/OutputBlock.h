#pragma once

#include "ColourSpan.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

// The lines of one read of a service's output, or one text of the supervisor's own (its start, exit and give-up
// texts), as ServiceManage::sigOutput carries them. The bytes are shared: keeping a block costs no copy.
struct OutputBlock {
    enum class Kind {
        Output, // what the program printed
        Notice, // a text of the supervisor's own, one line
    };

    QString id;
    QString name; // the service's name when the lines were read
    qint64 readAtMsecs = 0; // since the epoch: when the lines were read, for all of them
    Kind kind = Kind::Output;
    QByteArray utf8; // whole lines in UTF-8, each followed by a line feed, none empty (LineBlock::forEachLine)
    int lines = 0;
    ColourSpans colours; // where the lines were coloured on the program's terminal; empty for plain output
};

Q_DECLARE_METATYPE(OutputBlock)
