#pragma once

class QString;

// Modal boxes without a parent window and with a single "确 定" button.
void showInformationBox(const QString& text);
void showErrorBox(const QString& text);
