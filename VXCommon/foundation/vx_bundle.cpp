/*
 * Answers questions about an install tree from its root path and the string entries of its
 * Info.plist. The list is read when a value is first asked for and then kept; names, versions and
 * the icon path come from it, while helper and login item paths need only the root. One main
 * bundle sits behind a mutex, made on first use from the running program's location unless a root
 * was set before.
 */
#include "VXCommon/foundation/vx_bundle.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_process.h"
#include "engine/foundation/appc/versions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <memory>
#include <mutex>

namespace {

std::mutex g_main_mutex;
std::unique_ptr<VXBundle> g_main;

// Drops two path parts: /opt/x/bin/prog gives /opt/x/bin, then /opt/x.
QString defaultRoot() {
    const QString exe = QString::fromStdString(VX::executable_path());
    return QFileInfo(QFileInfo(exe).absolutePath()).absolutePath();
}

// The string values of a property list's top dictionary: enough for the
// information list we write ourselves.
QVariantMap readInfo(const QString &path) {
    QVariantMap out;
    QFile f(path);
    // An unreadable file, or one above 1 MiB, gives an empty map.
    if (!f.open(QIODevice::ReadOnly) || f.size() > (1 << 20)) return out;
    QXmlStreamReader xml(&f);
    int depth = 0;
    QString key;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            depth++;
            const auto name = xml.name();
            // Depth 3 is plist, dict, entry. readElementText() also consumes the end tag, so depth
            // is lowered by hand here and for strings.
            if (depth == 3 && name == QLatin1String("key")) {
                key = xml.readElementText();
                depth--;
            } else if (depth == 3 && name == QLatin1String("string") && !key.isNull()) {
                out.insert(key, xml.readElementText());
                key = QString();
                depth--;
            } else if (depth == 3) {
                // A value of another type discards its key, else the next string could be stored
                // under it.
                key = QString();
            }
        } else if (token == QXmlStreamReader::EndElement) {
            depth--;
        }
    }
    return out;
}

}  // namespace

VXBundle &VXBundle::mainBundle() {
    std::lock_guard<std::mutex> lock(g_main_mutex);
    if (!g_main) g_main = std::make_unique<VXBundle>(defaultRoot());
    return *g_main;
}

// Destroys the previous object, so references taken from mainBundle() earlier end here.
void VXBundle::setMainBundleRoot(const QString &root) {
    std::lock_guard<std::mutex> lock(g_main_mutex);
    g_main = std::make_unique<VXBundle>(root);
}

VXBundle::VXBundle(const QString &root) : root_(QDir::cleanPath(root)) {}

void VXBundle::load() {
    if (loaded_) return;
    info_ = readInfo(resourcesPath() + "/Info.plist");
    // Set even when nothing could be read, so a missing list is not tried again.
    loaded_ = true;
}

QString VXBundle::infoValue(const QString &key) const {
    const_cast<VXBundle *>(this)->load();
    const auto it = info_.find(key);
    return it == info_.end() ? QString() : it->toString();
}

QString VXBundle::humanReadableName() const {
    const QString su = infoValue("SUBundleName");
    if (!su.isEmpty()) return su;
    const QString name = infoValue("CFBundleName");
    if (!name.isEmpty()) return VXLocalizedString(name.toUtf8().constData());
    return QFileInfo(root_).completeBaseName();
}

uint64_t VXBundle::version() const {
    return VXBundleVersionNumber(versionString().toUtf8().constData());
}

uint32_t VXBundle::marketingVersion() const {
    return VXMarketingVersionNumber(marketingVersionString().toUtf8().constData());
}

// The mask clears the low byte: 0x0A0F06 becomes 0x0A0F00.
uint32_t VXBundle::minimumSystemVersion() const {
    return VXMarketingVersionNumber(infoValue("LSMinimumSystemVersion").toUtf8().constData()) &
           0xFFFFFF00u;
}

QString VXBundle::pathForHelper(const QString &name) const {
    QString program = name;
    if (program.endsWith(".app")) program.chop(4);
    return quorbitHelpersPath() + "/" + program;
}

QString VXBundle::URLForLoginItem(const QString &name) const {
    return root_ + "/lib/skarvel/LoginItems/" + name;
}

QString VXBundle::iconPath() const {
    QString icon = infoValue("CFBundleIconFile");
    if (icon.isNull()) return QString();
    if (!icon.endsWith(".png")) icon += ".png";
    return resourcesPath() + "/" + icon;
}
