/*
 * Keeps settings by key in one of two stores: a QSettings INI file when uds_ is set, otherwise the
 * dictionary dict_, which is loaded from and saved to a property list under the home folder. The
 * constructor makes the choice once, and later calls branch on uds_. A lookup tries the store
 * first and the registered defaults second. Changes pass through setObject, which announces them
 * with valueWillChange and valueChanged; updateFromFile emits the same pair after a reload, and
 * observe listens to the second signal.
 */
#include "gui/core/store/sk_user_defaults.h"

#include "VXCommon/foundation/vx_bundle.h"
#include "gui/core/store/recovery_environment.h"
#include "gui/core/store/settings_file.h"
#include "gui/core/store/sk_home_directory.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>

namespace {

SKUserDefaults *g_shared = nullptr;

// QSettings' text file keeps numbers, booleans and strings as text, and
// turns a list of one string into a string and an empty list into nothing:
// every other value goes in whole, as one streamed value of this type.
struct SKStoredValue {
    QVariant value;
};
// QSettings saves a custom type through this pair of operators, so what one writes the other must
// read in the same form.
QDataStream &operator<<(QDataStream &out, const SKStoredValue &v) {
    return out << v.value;
}
QDataStream &operator>>(QDataStream &in, SKStoredValue &v) {
    return in >> v.value;
}

}  // namespace

// The macro has to stand at global scope, which is why the unnamed namespace is closed before it
// and opened again after it.
Q_DECLARE_METATYPE(SKStoredValue)

namespace {

bool is_scalar(const QVariant &v) {
    switch (v.metaType().id()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::QString:
            return true;
        default:
            return false;
    }
}

// A list of one string goes in wrapped and comes back as a list. The number 5 goes in plain and
// may come back as the text "5", which number_of accepts.
QVariant wrapped(const QVariant &v) {
    return is_scalar(v) ? v : QVariant::fromValue(SKStoredValue{v});
}

QVariant unwrapped(const QVariant &v) {
    if (v.metaType() == QMetaType::fromType<SKStoredValue>()) return v.value<SKStoredValue>().value;
    return v;
}

// A number's value; a text QSettings made of a stored number or BOOL counts
// as that number.
bool number_of(const QVariant &v, qint64 *out) {
    switch (v.metaType().id()) {
        case QMetaType::Bool:
            *out = v.toBool() ? 1 : 0;
            return true;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Long:
        case QMetaType::ULong:
            *out = v.toLongLong();
            return true;
        case QMetaType::Double:
        case QMetaType::Float: {
            const double d = v.toDouble();
            // The bounds lie just inside the 64-bit range of about 9.22e18, because converting a
            // double beyond it is undefined. Written as a negated test, it also rejects NaN.
            if (!(d > -9.2e18 && d < 9.2e18)) return false;
            *out = qint64(d);
            return true;
        }
        case QMetaType::QString: {
            const QString s = v.toString().trimmed();
            if (s == "true") {
                *out = 1;
                return true;
            }
            if (s == "false") {
                *out = 0;
                return true;
            }
            // Whole numbers are tried first, since a double would round large ones. "2.5" fails
            // here and goes through the double below, which gives 2. *out has a meaning only when
            // the function returns true.
            bool ok = false;
            *out = s.toLongLong(&ok);
            if (ok) return true;
            const double d = s.toDouble(&ok);
            if (!ok || !(d > -9.2e18 && d < 9.2e18)) return false;
            *out = qint64(d);
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

SKUserDefaults::Setup SKUserDefaults::defaultSetup() {
    Setup s;
    s.recovery = sk_recovery_environment();
    return s;
}

SKUserDefaults *SKUserDefaults::standardUserDefaults() {
    if (!g_shared) g_shared = new SKUserDefaults(defaultSetup());
    return g_shared;
}

SKUserDefaults *SKUserDefaults::installStandardUserDefaults(const Setup &setup) {
    // Pointers obtained earlier from standardUserDefaults dangle after this, and connections to
    // the old object end with it.
    delete g_shared;
    g_shared = new SKUserDefaults(setup);
    return g_shared;
}

SKUserDefaults::SKUserDefaults(const Setup &setup, QObject *parent)
    : QObject(parent), setup_(setup) {
    // Must come before stored values are read, because a streamed value is matched to its type by
    // the registered name.
    qRegisterMetaType<SKStoredValue>();
    if (setup_.recovery) {
        syncImmediate_ = true;
        // Nobody can be connected during construction, so the signals emitted by this first load
        // go unheard.
        updateFromFile();
    } else if (setup_.systemFile.isEmpty()) {
        uds_ = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, "Skarvel",
                                           "Skarvel");
    } else {
        uds_ = std::make_unique<QSettings>(setup_.systemFile, QSettings::IniFormat);
    }
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { synchronize(); });
}

SKUserDefaults::~SKUserDefaults() {
    if (g_shared == this) g_shared = nullptr;
}

QString SKUserDefaults::home() const {
    if (setup_.home) return setup_.home();
    return SKHomeDirectory::sharedInstance()->location();
}

// The setup's identifier comes first, then the bundle's, then the fixed one.
QString SKUserDefaults::fileName() const {
    QString id = setup_.identifier;
    if (id.isEmpty()) id = VXBundle::mainBundle().infoValue("CFBundleIdentifier");
    if (id.isEmpty()) id = "com.quorbitlabs.skarvel4";
    return id + ".plist";
}

QString SKUserDefaults::dictPath() const {
    const QString h = home();
    if (h.isEmpty()) return QString();
    return QDir(h).filePath("Library/Preferences/" + fileName());
}

void SKUserDefaults::registerDefaults(const QVariantMap &defaults) {
    // With QSettings, new defaults are merged into the earlier ones and win on equal keys; with
    // the dictionary they replace the whole set.
    if (uds_) {
        for (auto it = defaults.begin(); it != defaults.end(); ++it)
            defaults_.insert(it.key(), it.value());
    } else {
        defaults_ = defaults;
    }
}

QVariant SKUserDefaults::objectForKey(const QString &key) const {
    if (uds_) {
        // Presence decides, not the value: a stored 0 or empty text hides the registered default.
        if (uds_->contains(key)) return unwrapped(uds_->value(key));
        return defaults_.value(key);
    }
    if (dict_.contains(key)) return dict_.value(key);
    return defaults_.value(key);
}

void SKUserDefaults::announce(const QString &key, const std::function<void()> &change) {
    emit valueWillChange(key);
    change();
    emit valueChanged(key);
}

void SKUserDefaults::setObject(const QVariant &value, const QString &key) {
    announce(key, [&] {
        // An invalid value stores nothing, but both signals still go out; removeObjectForKey
        // relies on this.
        if (!value.isValid()) return;
        if (uds_)
            uds_->setValue(key, wrapped(value));
        else
            dict_.insert(key, value);
    });
    // QSettings writes its file on its own schedule, so only the dictionary has to be saved right
    // after a change.
    if (syncImmediate_ && !uds_) synchronize();
}

void SKUserDefaults::removeObjectForKey(const QString &key) {
    if (uds_)
        uds_->remove(key);
    else
        dict_.remove(key);
    // Stores nothing: it announces the key and, with the dictionary in immediate mode, saves the
    // file. The key is already gone when valueWillChange is emitted.
    setObject(QVariant(), key);
}

// A missing key without a default, or a value that is no number, counts as false.
bool SKUserDefaults::boolForKey(const QString &key) const {
    qint64 n = 0;
    return number_of(objectForKey(key), &n) && n != 0;
}

void SKUserDefaults::setBool(bool value, const QString &key) {
    setObject(QVariant(value), key);
}

int SKUserDefaults::integerForKey(const QString &key) const {
    qint64 n = 0;
    // Keeps the low 32 bits and reads them as signed: 4294967297 gives 1 and 4294967295 gives -1.
    // setInteger narrows in the same way before storing.
    return number_of(objectForKey(key), &n) ? int(int32_t(uint32_t(uint64_t(n)))) : 0;
}

void SKUserDefaults::setInteger(qint64 value, const QString &key) {
    setObject(QVariant(int(int32_t(uint32_t(uint64_t(value))))), key);
}

bool SKUserDefaults::synchronize() {
    if (uds_) {
        uds_->sync();
        return uds_->status() == QSettings::NoError;
    }
    // While no home folder is set the write returns false, and changes live only in memory.
    return SKSettingsFile::write(home(), fileName(), dict_);
}

void SKUserDefaults::updateFromFile() {
    const QVariantMap previous = dict_;
    // dict_ is replaced as a whole; when the file is missing or cannot be read it ends up empty.
    dict_ = SKSettingsFile::read(home(), fileName());
    // Observers may change the store while they hear of it.
    const QVariantMap now = dict_;
    // The loop runs over the copy, so an observer that calls setObject cannot invalidate the
    // iterator. Keys that are new or hold another value are announced, and dict_ already has the
    // new value at valueWillChange.
    for (auto it = now.begin(); it != now.end(); ++it) {
        auto old = previous.find(it.key());
        if (old != previous.end() && old.value() == it.value()) continue;
        emit valueWillChange(it.key());
        emit valueChanged(it.key());
    }
}

QMetaObject::Connection SKUserDefaults::observe(const QString &key, const QObject *context,
                                                std::function<void()> f) {
    // The connection ends when context is destroyed, or earlier through the returned handle. The
    // lambda keeps its own copies of key and f.
    return connect(this, &SKUserDefaults::valueChanged, context, [key, f](const QString &changed) {
        if (changed == key) f();
    });
}
