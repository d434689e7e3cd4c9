#pragma once

#include "LogLine.h"

#include <QString>
#include <QVector>
#include <QWidget>

#include <memory>

class QListWidget;
class QListWidgetItem;
class QFontMetrics;
class TextWidthBound;

// Feeds program output into the log list: one plain-text row per line, tagged with the service,
// at most 2049 rows (oldest dropped first), the view following the newest line.
class LogViewPanel final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LogViewPanel)

public:
    using Line = LogLine;

    // Rows the page keeps; anyone handing it lines keeps no more than this either.
    static constexpr int kMaxRows = 2049;

    // The panel draws nothing itself; it lives as a hidden child of the list it fills.
    explicit LogViewPanel(QListWidget* parent);
    ~LogViewPanel() override;

    void appendLine(const QString& tag, const QString& text);
    // Same rows as appending each line in turn, but one layout and one scroll for the whole batch.
    void appendLines(const QVector<Line>& lines);

    void setShowTime(bool on);
    void setShowTag(bool on);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString decorate(const Line& line) const;
    QListWidgetItem* makeItem(const Line& line, const QFontMetrics& metrics);
    int rowHeight(const QString& text, const QFontMetrics& metrics);

    bool showTime = false;
    bool showTag = true;
    QListWidget* logList = nullptr;
    std::unique_ptr<TextWidthBound> m_widthBound;
};
