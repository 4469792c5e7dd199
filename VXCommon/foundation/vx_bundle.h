// The application's bundle is its install tree: bin/, lib/skarvel/Helpers/
// and share/skarvel/ (resources, "Info.plist" made at build time).
#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>

class VXBundle {
  public:
    // The tree the running program lies in (<root>/bin/<program>).
    static VXBundle &mainBundle();
    // Points the main bundle at another tree (tests, the build's stage).
    static void setMainBundleRoot(const QString &root);

    explicit VXBundle(const QString &root);
    const QString &root() const { return root_; }
    QString resourcesPath() const { return root_ + "/share/skarvel"; }
    // A value of the information list, null when missing.
    QString infoValue(const QString &key) const;

    QString humanReadableName() const;
    QString quorbitBuildIdentifier() const { return infoValue("VXBuildIdentifier"); }
    QString quorbitBuildTimestamp() const { return infoValue("VXBuildTimestamp"); }
    QString versionString() const { return infoValue("CFBundleVersion"); }
    QString marketingVersionString() const { return infoValue("CFBundleShortVersionString"); }
    uint64_t version() const;
    uint32_t marketingVersion() const;
    uint32_t minimumSystemVersion() const;
    QString quorbitHelpersPath() const { return root_ + "/lib/skarvel/Helpers"; }
    // "X.app" and "X" both name the helper program X.
    QString pathForHelper(const QString &name) const;
    QString URLForLoginItem(const QString &name) const;
    // The PNG of "CFBundleIconFile"; null when the key is missing.
    QString iconPath() const;

  private:
    void load();
    QString root_;
    QVariantMap info_;
    bool loaded_ = false;
};
