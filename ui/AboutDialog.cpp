/*
 * Builds the about dialog from its form and closes it on OK.
 */
#include "AboutDialog.h"

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent)
{
    m_ui.setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

void AboutDialog::on_btnOk_clicked()
{
    accept();
}
