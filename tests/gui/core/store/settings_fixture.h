// A fresh home folder per test and stores made over it in either mode.
#pragma once

#include "gui/core/store/sk_home_directory.h"
#include "gui/core/store/sk_user_defaults.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <memory>

namespace sktest {

class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        root_ = QString::fromStdString(dir_.path().string());
        home_ = root_ + "/home";
        ASSERT_EQ(mkdir(home_.toUtf8().constData(), 0755), 0);
        qputenv("HOME", home_.toUtf8());
        qputenv("XDG_CONFIG_HOME", (home_ + "/.config").toUtf8());
    }
    void TearDown() override { SKUserDefaults::installStandardUserDefaults(systemSetup()); }

    SKUserDefaults::Setup systemSetup() const {
        SKUserDefaults::Setup s;
        s.systemFile = home_ + "/.config/Skarvel/Skarvel.conf";
        return s;
    }
    // Recovery mode over the folder *home points at.
    SKUserDefaults::Setup recoverySetup(const QString *home) const {
        SKUserDefaults::Setup s;
        s.recovery = true;
        s.identifier = "com.example.skarvel";
        s.home = [home] { return *home; };
        return s;
    }
    // The keys a store announces, in order, as "will k" and "did k".
    static void record(SKUserDefaults *store, QStringList *log) {
        QObject::connect(store, &SKUserDefaults::valueWillChange,
                         [log](const QString &k) { *log << "will " + k; });
        QObject::connect(store, &SKUserDefaults::valueChanged,
                         [log](const QString &k) { *log << "did " + k; });
    }

    TempDir dir_{"sksettings"};
    QString root_, home_;
};

}  // namespace sktest
