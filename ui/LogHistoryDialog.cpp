/*
 * Ties the search boxes and buttons to the history view, which does the searching, scrolling and
 * copying itself. The view reports back through its signals, from which the follow button and the
 * line count are kept up to date.
 */
#include "LogHistoryDialog.h"

#include <QDir>

LogHistoryDialog::LogHistoryDialog(const QString& dir, const QString& id, const QString& name, QWidget* parent)
    : QDialog(parent)
    , m_dir(dir)
{
    m_ui.setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowTitle(tr("历史日志 - %1").arg(name));
    LogHistoryView* view = m_ui.historyView;
    connect(m_ui.editHistorySearch, &QLineEdit::textChanged, this, &LogHistoryDialog::applySearch);
    connect(m_ui.checkHistoryRegex, &QCheckBox::toggled, this, &LogHistoryDialog::applySearch);
    connect(m_ui.checkHistoryCase, &QCheckBox::toggled, this, &LogHistoryDialog::applySearch);
    connect(m_ui.editHistorySearch, &QLineEdit::returnPressed, view, &LogHistoryView::findNext);
    connect(m_ui.btnHistoryNext, &QPushButton::clicked, view, &LogHistoryView::findNext);
    connect(m_ui.btnHistoryPrevious, &QPushButton::clicked, view, &LogHistoryView::findPrevious);
    connect(m_ui.btnHistoryFollow, &QPushButton::toggled, view, &LogHistoryView::setFollowing);
    // The two-way link ends by itself, as neither side signals again when its state is already the
    // one asked for.
    connect(view, &LogHistoryView::followingChanged, m_ui.btnHistoryFollow, &QPushButton::setChecked);
    connect(m_ui.btnHistoryCopy, &QPushButton::clicked, view, &LogHistoryView::copySelection);
    connect(view, &LogHistoryView::linesChanged, this, &LogHistoryDialog::showCount);
    view->open(dir, id);
    // The first refresh may find no change and send no signal, so the count is shown here once
    // regardless.
    showCount(view->lineCount());
}

void LogHistoryDialog::applySearch()
{
    const bool valid = m_ui.historyView->setSearch(m_ui.editHistorySearch->text(), m_ui.checkHistoryRegex->isChecked(),
                                                   m_ui.checkHistoryCase->isChecked());
    m_ui.editHistorySearch->setStyleSheet(valid ? QString() : QStringLiteral("color:red"));
}

void LogHistoryDialog::showCount(qint64 lines)
{
    // The path is filled in last, so a percent sign in a folder name is not taken for a place
    // marker.
    m_ui.labelHistoryFiles->setText(tr("%1 行，来自 %2").arg(lines).arg(QDir::toNativeSeparators(m_dir)));
}
