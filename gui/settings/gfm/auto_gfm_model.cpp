/*
 * Drives the learning of a file type from sample files, and shows the samples and the learned
 * types through two table models. resetUI gets a serial from the engine, and addFiles sends
 * samples under it. Adding or removing samples, choosing a matching level and enabling modules all
 * bring back an answer that updateTechInfo turns into sample rows and form values. addTypeAction
 * sends the form to the engine, saves it and begins a new type. The table models hold no rows of
 * their own: they read AutoGfmModel and reset on its signals.
 */
#include "gui/settings/gfm/auto_gfm_model.h"

#include "VXCommon/foundation/vx_byte_value.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/settings/gfm/gfm_sources_model.h"
#include "gui/settings/prefs/fm_prefs_changed.h"
#include "gui/core/store/sk_home_directory.h"
#include "gui/core/store/sk_user_defaults.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// Shared by all samples of the run and starting at 1, so 0 stays free for the trial entry in
// addFiles, and an answer about a removed sample does not match a newer one.
std::atomic<int32_t> g_next_serial{1};

QString size_text(int64_t bytes) {
    // A negative length shows as 0; cast as it stands, -1 would become a huge unsigned size.
    return VXSizeFormatter::stringForValue(uint64_t(std::max<int64_t>(bytes, 0)));
}

int64_t size_of_text(const QString &text) {
    int64_t v = 0;
    return VXSizeFormatter::valueForString(text.trimmed(), &v) ? v : 0;
}

// Each argument replaces the first %@ still in the text: "%@ Files" with "JPG" gives "JPG Files".
// Arguments beyond the placeholders are dropped, and placeholders beyond the arguments stay as
// written.
QString fill(QString format, const QStringList &args) {
    for (const QString &a : args) {
        const qsizetype at = format.indexOf(QLatin1String("%@"));
        if (at < 0) break;
        format.replace(at, 2, a);
    }
    return format;
}

}  // namespace

AutoGfmFile::AutoGfmFile(const QString &path) : path_(path) {
    info_.serial = g_next_serial.fetch_add(1);
}

QString AutoGfmFile::fileName() const {
    return QFileInfo(path_).fileName();
}

QString AutoGfmFile::recoveredBy() const {
    return agfm_fm_path(info_);
}

void AutoGfmFile::setRecoveredBy(const char *name) {
    // Cleared first, so a shorter name leaves no tail of the old one; null just clears the field.
    std::memset(info_.fm_path, 0, sizeof info_.fm_path);
    if (!name) return;
    const QByteArray b =
        agfm_utf8_cut(QString::fromUtf8(name, qsizetype(strnlen(name, 1024))), 255);
    std::memcpy(info_.fm_path, b.constData(), size_t(b.size()));
}

AutoGfmModel::AutoGfmModel(AgfmEngine *engine, AutoGfmPrompts *prompts, GfmEngine *gfm,
                           QObject *parent)
    : QObject(parent), engine_(engine), prompts_(prompts), gfm_(gfm) {
    detailsShown = SKUserDefaults::standardUserDefaults()->boolForKey("show_agfm_details");
    detailsTitle = VXLocalizedString("Details");
    connect(FmPrefsChanged::center(), &FmPrefsChanged::posted, this, [this] { loadLearnedTypes(); });
    connect(SKHomeDirectory::sharedInstance(), &SKHomeDirectory::locationDidChange, this,
            [this] { loadLearnedTypes(); });
    loadLearnedTypes();
}

AutoGfmModel::~AutoGfmModel() = default;

void AutoGfmModel::resetUI() {
    // May be 0 or below when the engine gives no type. The form is cleared all the same, and
    // addTypeAction then does nothing.
    nagfm_ = engine_->newAgfm();
    files_.clear();
    tech_.reset();
    emit samplesChanged();
    dValue = sValue = 0;
    description.clear();
    folderName.clear();
    fileName.clear();
    extension.clear();
    maxFileSize.clear();
    // Cleared along with maxFileSize, so that maxFileSizeValue stops returning the previous type's
    // size.
    shown_size_text_.clear();
    useEndPattern = false;
    useEndPatternEnabled = false;
    endOnZeros = true;
    endOnZerosEnabled = true;
    message = VXLocalizedString("Drag sample files above to begin analysis.");
    matchingItem = 1;
    setButtons();
}

void AutoGfmModel::cancel() {
    if (nagfm_ > 0) {
        engine_->deleteAgfm(nagfm_);
        // With 0 here a second cancel does nothing, and addTypeAction cannot save the deleted
        // type; resetUI gets the next serial.
        nagfm_ = 0;
    }
}

bool AutoGfmModel::haveFile(const QString &path) const {
    // Paths are compared as text, exactly as they were given.
    return std::any_of(files_.begin(), files_.end(),
                       [&](const AutoGfmFile &f) { return f.path() == path; });
}

int AutoGfmModel::fileWithSerial(int32_t serial) const {
    for (int i = 0; i < files_.size(); ++i)
        if (files_[i].serial() == serial) return i;
    return -1;
}

bool AutoGfmModel::dropFiles(const QStringList &paths) {
    QStringList files;
    for (const QString &p : paths) {
        const QFileInfo fi(p);
        // Folders and missing paths are passed over silently as long as one file remains; the
        // prompt comes only when nothing is left.
        if (fi.exists() && !fi.isDir()) files << p;
    }
    if (files.isEmpty()) {
        prompts_->showFoldersNotSupported();
        return false;
    }
    addFiles(files);
    return true;
}

// Fills in empty name fields from the samples, lists the new files and sends one request for them
// all. The request goes out even when it is empty, because its completion is what ends the
// progress begun here and clears processing_.
void AutoGfmModel::addFiles(const QStringList &paths) {
    emit progressChanged(true);
    QByteArray request;
    QStringList refused;
    for (const QString &path : paths) {
        // A path the record cannot hold whole is refused: cut, it would
        // name another file.
        const QByteArray bytes = QFile::encodeName(path);
        // The entry made here with serial 0 only tests whether the path fits; the real one is made
        // below with the sample's own serial. A path already listed gets an empty entry, so that
        // it passes the test and can still fill in empty names.
        const std::optional<QByteArray> entry =
            haveFile(path) ? std::optional<QByteArray>(QByteArray()) : agfm_sample_entry(bytes, 0);
        if (!entry) {
            refused << QFileInfo(path).fileName();
            continue;
        }
        const QString ext = QFileInfo(path).suffix();
        if (extension.isEmpty() && !ext.isEmpty()) extension = ext;
        // Done only while there is no folder name, so later samples leave it alone. A first sample
        // a.jpg gives, untranslated, "JPG Files" and "jpg_file".
        if (folderName.isEmpty()) {
            if (!ext.isEmpty()) {
                folderName = fill(VXLocalizedString("%@ Files"), {ext.toUpper()});
                fileName = fill(VXLocalizedString("%@_file"), {ext.toLower()});
            } else {
                SKUserDefaults *store = SKUserDefaults::standardUserDefaults();
                // Counts on from the last number stored, but starts again at 1 when no learned
                // type is left. With 4 stored and types in the list, n is 5, and 5 is stored in
                // its turn.
                const int n =
                    1 + (learned_.isEmpty() ? 0 : store->integerForKey("AutoGFMUniqueFileID"));
                folderName = VXLocalizedString("Custom-%d Files").replace("%d", QString::number(n));
                fileName = VXLocalizedString("cust_file_%d").replace("%d", QString::number(n));
                store->setInteger(n, "AutoGFMUniqueFileID");
            }
        }
        // Also catches a path given twice in one call, since its first occurrence has just been
        // added to files_.
        if (haveFile(path)) continue;
        AutoGfmFile f(path);
        request.append(*agfm_sample_entry(bytes, f.serial()));
        files_.append(f);
    }
    if (!refused.isEmpty())
        message = fill(VXLocalizedString("The path of %@ is too long for Typelore."),
                       {refused.join(QStringLiteral(", "))});
    // Turns Add and Remove off until the completion. It must be set before the request, whose
    // completion may run before startAddAgfmFiles returns.
    processing_ = true;
    setButtons();
    emit samplesChanged();
    engine_->startAddAgfmFiles(nagfm_, request,
                               [this](const QByteArray &data) { addAgfmFilesComplete(data); });
}

void AutoGfmModel::addAgfmFilesComplete(const QByteArray &data) {
    // Cleared before the answer is looked at, so an empty or malformed one does not leave the
    // buttons off.
    processing_ = false;
    updateTechInfo(data);
    setButtons();
    // Done after updateTechInfo, which finds rows by serial and needs no order. Samples with equal
    // names in different folders keep their order among themselves.
    std::stable_sort(files_.begin(), files_.end(), [](const AutoGfmFile &a, const AutoGfmFile &b) {
        return a.fileName().localeAwareCompare(b.fileName()) < 0;
    });
    emit samplesChanged();
    loadLearnedTypes();
    emit progressChanged(false);
}

// Applies one answer to the whole form. An answer of the wrong length, such as the empty one of a
// failed request, is logged and changes nothing: the earlier values and samples stay.
void AutoGfmModel::updateTechInfo(const QByteArray &data) {
    std::optional<AgfmAnswer> answer = agfm_parse_answer(data);
    if (!answer) {
        VXLog("Bad length returned by add_files:list: = %u", unsigned(data.size()));
        return;
    }
    tech_ = answer;
    const AutoGfmTechInfo &h = answer->head;
    // 0 and -5 bring up no error; for any other status the engine is asked for its text. The
    // answer's values are taken over in each case.
    if (h.status != 0 && h.status != -5)
        prompts_->showTypeloreError(engine_->lastAgfmError(h.serial));
    dValue = int(h.d_value);
    sValue = int(h.s_value);
    message = answer->reason();
    const int64_t e = maxFileSizeValue();
    const int64_t m = h.max_file_size;
    int64_t shown;
    if (e != 0) {
        // A limit already in the field is raised but not lowered: 5,000 stays for samples up to
        // that size, and a larger m replaces it.
        shown = std::max(e, m);
    } else {
        // Ten times the largest sample, up to a whole KiB.
        const int64_t ten = m > INT64_MAX / 10 ? INT64_MAX - 1023 : 10 * m;
        // With m = 1,000, ten is 10,000 and (10,000 + 1,023) / 1,024 is 10 in whole numbers, so
        // 10,240 is shown. With m = 0 the result stays 0.
        shown = (ten + 1023) / 1024 * 1024;
    }
    maxFileSize = size_text(shown);
    // The exact number and the text made from it are kept as a pair for maxFileSizeValue, so they
    // must change together.
    shown_size_ = shown;
    shown_size_text_ = maxFileSize;
    // The field has three cases: 1 turns the option on, -1 makes it unavailable, and other values
    // leave it off but open to choice.
    useEndPattern = h.use_end_pattern == 1;
    useEndPatternEnabled = h.use_end_pattern != -1;

    QStringList offer;
    for (const AutoGfmFileInfo &info : answer->files) {
        const int row = fileWithSerial(info.serial);
        // The answer may name a sample that is no longer listed.
        if (row < 0) continue;
        AutoGfmFile &f = files_[row];
        f.setLength(info.length);
        const QString by = agfm_fm_path(info);
        // An answer without a module name leaves the one already shown.
        if (!by.isEmpty()) f.setRecoveredBy(by.toUtf8().constData());
        f.setFlags(info.flags);
        // Bit 0 of flags marks a module that is disabled, as the table's "(disabled)" shows. Each
        // name is offered once: the set remembers it for later answers, and resetUI does not clear
        // it.
        if ((info.flags & 1) && !by.isEmpty() && !fms_asked_about_.contains(by)) {
            offer << by;
            fms_asked_about_.insert(by);
        }
        f.setProcessed(true);
    }
    // Drops the samples that no answer has described yet. One processed by an earlier answer stays
    // even if this answer leaves it out. Going from the end keeps the remaining indices right
    // while rows are removed.
    for (int i = int(files_.size()) - 1; i >= 0; --i)
        if (!files_[i].isProcessed()) files_.removeAt(i);
    emit samplesChanged();

    if (!offer.isEmpty()) offerModules(offer);

    // The hint appears only when the engine gave no reason of its own, the details are closed and
    // there are at least three samples.
    if (message.isEmpty() && !detailsShown && files_.size() > 2) {
        const QString first = files_.first().recoveredBy();
        // The first name must not be empty, or samples that no module recovers would count as
        // agreeing too.
        const bool all = !first.isEmpty() &&
                         std::all_of(files_.begin(), files_.end(), [&](const AutoGfmFile &f) {
                             return f.recoveredBy() == first;
                         });
        if (all)
            message = fill(VXLocalizedString("All files can be recovered by the existing \"%@\" "
                                             "module. Check the \"%@\" button for more details."),
                           {first, detailsTitle});
    }
    setButtons();
}

void AutoGfmModel::offerModules(const QStringList &names) {
    const bool one = names.size() == 1;
    const QString title = one ? VXLocalizedString("Enable existing file module?")
                              : VXLocalizedString("Enable existing file modules?");
    const QString a =
        one ? fill(VXLocalizedString("One or more sample files could be recovered by the existing "
                                     "file module %@, which is currently disabled."),
                   {names.first()})
            : fill(VXLocalizedString("One or more sample files could be recovered by the existing "
                                     "file modules %@, which are currently disabled."),
                   {names.join(QStringLiteral(", "))});
    const QString b = one ? VXLocalizedString("Would you like to enable it now?")
                          : VXLocalizedString("Would you like to enable them now?");
    const QString c = VXLocalizedString(
        "Note: If you save a custom definition based on your samples, when scanning, it will take "
        "precedence over existing file modules whether or not they are enabled.");
    const QString informative = fill(QStringLiteral("%@ %@ %@"), {a, b, c});
    // enableFms calls updateTechInfo, and this runs inside updateTechInfo. Waiting for the event
    // loop lets the present answer be finished before the next one is applied; with this object as
    // context, the call is dropped if the model is gone by then.
    if (prompts_->offerEnableModules(title, informative))
        QTimer::singleShot(0, this, [this, names] { enableFms(names); });
}

void AutoGfmModel::removeSamples(const QList<int> &rows) {
    QList<int> sorted;
    // Rows out of range and repeats are left out: a row removed twice would take a neighbour with
    // it.
    for (int r : rows)
        if (r >= 0 && r < files_.size() && !sorted.contains(r)) sorted << r;
    if (sorted.isEmpty()) return;
    std::sort(sorted.begin(), sorted.end());
    QByteArray request;
    // Working from the highest row down keeps the lower row numbers valid, and prepending restores
    // ascending order: rows 1 and 3 are removed as 3, 1 and their serials sent as 1, 3.
    for (int i = int(sorted.size()) - 1; i >= 0; --i) {
        const int32_t serial = files_[sorted[i]].serial();
        request.prepend(reinterpret_cast<const char *>(&serial), 4);
        files_.removeAt(sorted[i]);
    }
    emit samplesChanged();
    updateTechInfo(engine_->removeAgfmFiles(nagfm_, request));
    setButtons();
    // Comes after the answer is applied, so that the new type starts from a cleared form and not
    // from the values of the one just emptied.
    if (files_.isEmpty()) resetUI();
}

void AutoGfmModel::chooseMatching(int item) {
    if (item < 0) return;
    // The level the last answer already carries needs no request.
    if (tech_ && tech_->head.matching == item) return;
    // Set before the request, because a valid answer ends in setButtons, which puts the choice
    // back to 1 if the level is not offered.
    matchingItem = item;
    updateTechInfo(engine_->setAgfmMatching(nagfm_, item));
}

void AutoGfmModel::enableFms(const QStringList &names) {
    updateTechInfo(engine_->enableAgfm(nagfm_, names));
}

void AutoGfmModel::setDetailsShown(bool shown) {
    detailsShown = shown;
    SKUserDefaults::standardUserDefaults()->setBool(shown, "show_agfm_details");
    emit changed();
}

void AutoGfmModel::addTypeAction() {
    if (nagfm_ <= 0) return;
    // With no acceptable answer the type is given up: it is deleted in the engine and its serial
    // cleared, so a further call returns at the test above.
    if (!tech_ || tech_->head.acceptable == 0) {
        cancel();
        setButtons();
        return;
    }
    saveLearnedType();
}

void AutoGfmModel::saveLearnedType() {
    AgfmTypeFields f;
    f.title = description;
    f.folder = folderName;
    f.nameTemplate = fileName;
    f.extension = extension;
    f.useEndPattern = useEndPattern;
    f.endOnZeros = endOnZeros;
    f.maxFileSize = maxFileSizeValue();
    // The record goes over first, so that the save finds it in place; 0 means accepted for both. A
    // failure in either step returns before resetUI, so the form keeps what was entered.
    if (engine_->setAgfmInfo(nagfm_, agfm_info_record(f)) != 0) return;
    if (engine_->saveAgfm(nagfm_) != 0) {
        prompts_->showTypeloreError(engine_->lastAgfmError(nagfm_));
        return;
    }
    // The list of learned types is not reloaded here directly; the constructor's connection to
    // FmPrefsChanged does that.
    FmPrefsChanged::post(this);
    resetUI();
}

void AutoGfmModel::cancelProcess() {
    engine_->requestAbort();
}

void AutoGfmModel::loadLearnedTypes() {
    QList<GFMFile> learned;
    const QString here = VXLocalizedString("Application Support");
    // Only definitions at this location count as learned. The plain name is tested beside the
    // translated one, so that a location given untranslated matches too.
    for (const GFMFile &f : GFMFiles::allGFMFiles(gfm_))
        if (f.location() == here || f.location() == QLatin1String("Application Support"))
            learned << f;
    learned_ = learned;
    emit learnedTypesChanged();
}

void AutoGfmModel::removeTypes(const QList<int> &rows) {
    // Collected before the removal, which may lead to loadLearnedTypes replacing learned_ and
    // making the row numbers stale.
    QList<GFMFile> chosen;
    for (int r : rows)
        if (r >= 0 && r < learned_.size()) chosen << learned_[r];
    GFMFiles::removeGFMFiles(chosen, gfm_);
}

void AutoGfmModel::enableTypeAction(int row) {
    if (row < 0 || row >= learned_.size()) return;
    GFMFile f = learned_[row];
    // Turns the flag over whichever way it stood, so callers must first know that a change is
    // wanted. If the update fails, the list is read again and the table reset.
    f.sc().flags ^= SRC_COMM_ENABLED;
    if (!GFMFiles::updateGFMFile(f, gfm_)) loadLearnedTypes();
}

int64_t AutoGfmModel::maxFileSizeValue() const {
    // The size text is rounded: while the field shows what was put there,
    // the value it was made from counts.
    if (!shown_size_text_.isEmpty() && maxFileSize == shown_size_text_) return shown_size_;
    // Here the text was typed in or is empty. One that cannot be read as a size counts as 0, and
    // the next answer then works out a new limit.
    return size_of_text(maxFileSize);
}

bool AutoGfmModel::matchingItemEnabled(int i) const {
    // Before the first answer no level is offered.
    return tech_ && tech_->matchingEnabled(i);
}

void AutoGfmModel::setButtons() {
    // Falls back to level 1 without testing whether 1 itself is offered, so a choice remains
    // selected even before the first answer.
    if (matchingItem >= 0 && matchingItem < 3 && !matchingItemEnabled(matchingItem))
        matchingItem = 1;
    emit changed();
}

bool AutoGfmModel::addTypeEnabled() const {
    return tech_ && tech_->head.acceptable != 0 && !fileName.isEmpty() && !folderName.isEmpty() &&
           !processing_;
}

// The number comes from the caller, as the selection belongs to the view and is not kept here.
bool AutoGfmModel::removeEnabled(int selectedSamples) const {
    return selectedSamples > 0 && !processing_;
}

// The sample table.

AgfmSamplesModel::AgfmSamplesModel(AutoGfmModel *model, QObject *parent)
    : QAbstractTableModel(parent), model_(model) {
    // Nothing stands between begin and end because the rows live in AutoGfmModel and have changed
    // by now. A reset also clears a view's selection, so rows picked before an answer are not
    // carried over.
    connect(model, &AutoGfmModel::samplesChanged, this, [this] {
        beginResetModel();
        endResetModel();
    });
}

int AgfmSamplesModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(model_->samples().size());
}

int AgfmSamplesModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant AgfmSamplesModel::data(const QModelIndex &index, int role) const {
    // Tested against the present list, since an index may be older than the last change.
    if (!index.isValid() || index.row() >= model_->samples().size()) return {};
    const AutoGfmFile &f = model_->samples()[index.row()];
    switch (index.column()) {
        case FileColumn:
            if (role == Qt::DisplayRole) return f.fileName();
            if (role == Qt::ToolTipRole) return f.path();
            if (role == ProcessedRole) return f.isProcessed();
            // Empty until an answer has supplied the length, so that a waiting sample is not shown
            // as having size 0.
            if (role == SubtitleRole)
                return f.isProcessed() ? size_text(f.length()) : QString();
            break;
        case LengthColumn:
            if (role == Qt::DisplayRole) return size_text(f.length());
            break;
        case FmColumn: {
            const QString by = f.recoveredBy();
            if (role == Qt::DisplayRole)
                return (f.flags() & 1) && !by.isEmpty()
                           ? VXLocalizedString("%@ (disabled)").replace("%@", by)
                           : by;
            if (role == Qt::ToolTipRole && !by.isEmpty())
                return VXLocalizedString(
                           "This file would be recovered by the existing file module %@")
                    .replace("%@", by);
            break;
        }
    }
    return {};
}

QVariant AgfmSamplesModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case FileColumn:
            return VXLocalizedString("Sample File");
        case LengthColumn:
            return VXLocalizedString("Size");
        case FmColumn:
            return VXLocalizedString("Recovered By");
    }
    return {};
}

Qt::ItemFlags AgfmSamplesModel::flags(const QModelIndex &index) const {
    // Added for the invalid index too, which stands for the area outside the rows, so files can be
    // dropped on an empty table.
    return QAbstractTableModel::flags(index) | Qt::ItemIsDropEnabled;
}

QStringList AgfmSamplesModel::mimeTypes() const {
    return {QStringLiteral("text/uri-list")};
}

Qt::DropActions AgfmSamplesModel::supportedDropActions() const {
    // Whichever action the source proposes, dropMimeData does the same: it reads the paths.
    return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
}

bool AgfmSamplesModel::canDropMimeData(const QMimeData *data, Qt::DropAction, int, int,
                                       const QModelIndex &) const {
    // Refused while a request is running, so a second batch does not start before the first is
    // answered.
    return data && data->hasUrls() && !model_->processingFiles();
}

bool AgfmSamplesModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int row,
                                    int column, const QModelIndex &parent) {
    if (!canDropMimeData(data, action, row, column, parent)) return false;
    // Addresses that are not local files are left out. If nothing else was dropped, the list is
    // empty, and dropFiles shows its prompt and returns false.
    QStringList paths;
    for (const QUrl &u : data->urls())
        if (u.isLocalFile()) paths << u.toLocalFile();
    return model_->dropFiles(paths);
}

// The learned types.

LearnedTypesModel::LearnedTypesModel(AutoGfmModel *model, QObject *parent)
    : QAbstractTableModel(parent), model_(model) {
    connect(model, &AutoGfmModel::learnedTypesChanged, this, [this] {
        beginResetModel();
        endResetModel();
    });
}

int LearnedTypesModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(model_->learnedTypes().size());
}

int LearnedTypesModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant LearnedTypesModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= model_->learnedTypes().size()) return {};
    const GFMFile &f = model_->learnedTypes()[index.row()];
    if (index.column() == NameColumn && role == Qt::DisplayRole) return f.name();
    if (index.column() == EnabledColumn && role == Qt::CheckStateRole)
        return f.enabled() ? Qt::Checked : Qt::Unchecked;
    return {};
}

QVariant LearnedTypesModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section == NameColumn ? VXLocalizedString("Name") : VXLocalizedString("On");
}

Qt::ItemFlags LearnedTypesModel::flags(const QModelIndex &index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // Makes the box respond to clicks, which then arrive in setData.
    if (index.isValid() && index.column() == EnabledColumn) f |= Qt::ItemIsUserCheckable;
    return f;
}

bool LearnedTypesModel::setData(const QModelIndex &index, const QVariant &value, int role) {
    if (!index.isValid() || index.column() != EnabledColumn || role != Qt::CheckStateRole ||
        index.row() >= model_->learnedTypes().size())
        return false;
    // A value equal to the present state must stop here: enableTypeAction turns the flag over
    // instead of setting it, so passing the value on would do the opposite of what was asked.
    if ((value.toInt() == Qt::Checked) == model_->learnedTypes()[index.row()].enabled()) return false;
    model_->enableTypeAction(index.row());
    return true;
}
