// GoogleTest main for Tazmo's test programs: one QApplication for the whole run, headless
// unless the caller chose a platform.
#include "Application.h"
#include "Boxes.h"
#include "KitFailure.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The user's own settings file must not change what the tests see.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    SetApplicationTitle(QStringLiteral("Zelvix Tazmo"));
    UseFormFontSubstitutes();
    ::testing::InitGoogleTest(&argc, argv);
    // What the test kit finds wrong fails the running test.
    SetKitFailureHandler([](const QString &text) { ADD_FAILURE() << text.toStdString(); });
    return RUN_ALL_TESTS();
}
