// The controls' frames and licence versions land in the application's
// settings store, also in the recovery environment's settings file.
#include "gui/core/store/sk_user_defaults.h"
#include "gui/core/store/widgets/sk_controls_settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(ControlsSettings, FramesAndLicenceVersionsGoToTheStore) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    SKUserDefaults::Setup s;
    s.recovery = true;
    s.identifier = "com.example.test";
    const QString h = home.path();
    s.home = [h] { return h; };
    SKUserDefaults *store = SKUserDefaults::installStandardUserDefaults(s);
    SKInstallControlsSettings();
    VXControlsSettings &hook = VXControlsSettingsStore();
    EXPECT_TRUE(hook.value("VXLicenseAccepted1.0").isNull());
    hook.setValue("VXLicenseAccepted1.0", true);
    hook.setValue("VXHUDWindowFrame Preview", QString("10 20 300 200"));
    EXPECT_TRUE(store->boolForKey("VXLicenseAccepted1.0"));
    EXPECT_EQ(store->objectForKey("VXHUDWindowFrame Preview").toString(), "10 20 300 200");
    EXPECT_TRUE(QFile::exists(store->dictPath()));
    // A value stored by the application is what the controls read.
    store->setObject(QString("1 2 3 4"), "VXHUDWindowFrame Preview");
    EXPECT_EQ(hook.value("VXHUDWindowFrame Preview").toString(), "1 2 3 4");
    VXSetControlsSettings(nullptr);
}
