#pragma once

class QCoreApplication;

// Gives Qt's own texts (message box buttons, the file chooser) in Chinese, like the rest of the window.
// The translator belongs to app; false when Qt's translation file is missing.
bool installQtTranslation(QCoreApplication& app);
