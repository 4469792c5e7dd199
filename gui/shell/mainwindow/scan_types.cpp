/*
 * Maps scan type numbers to what the main window shows for them: help line, Start button wording,
 * description resource and progress options. The functions keep no changing state and are plain
 * lookups, so an unknown type gets a neutral default instead of an error. Texts pass through
 * VXLocalizedString with the English sentence as the key, so rewording one here also changes the
 * key that is looked up.
 */
#include "gui/shell/mainwindow/scan_types.h"

#include "VXCommon/foundation/vx_cfuncs.h"

namespace SKScanTypes {

// The result is a sum of bit flags. Type 1 gives 8 + 4 = 12, a scan that can neither end early nor
// be suspended; types 2 and 3 give 8 + 4 + 2 + 1 = 15; anything else, clone included, gets the
// bare 4.
int progress_options_for_scan_type(int type) {
    switch (type) {
    case 1: return 12;
    case 2:
    case 3: return 15;
    default: return 4;
    }
}

QString helpSummaryForScanType(uint64_t type) {
    const char *key = "Select a task to learn more.";
    switch (type) {
    case kQuick:
        key = "Quick Scan utilizes existing directory info even if your drive does not mount. "
              "This type of scan usually takes just a few minutes but can take longer in more "
              "severe cases. Quick Scan should be tried first in most cases.";
        break;
    case kDeletedFiles:
        key = "Deleted Files Scan will search your drive for recently deleted files. Use this "
              "scan when your drive is working properly but you accidentally deleted one or "
              "more files.";
        break;
    case kDeep:
        key = "Deep Scan utilizes the most advanced techniques to find every recoverable file "
              "on your drive. This type of scan typically takes three minutes per gigabyte but "
              "can take longer in more severe cases. Deep Scan should be used in more severe "
              "cases.";
        break;
    case kClone:
        key = "The Clone function makes an exact copy of your drive. The clone can then be "
              "scanned which helps improve recoverability. This function is used in the most "
              "severe cases where hardware problems may be present.";
        break;
    case kTypelore:
        key = "Typelore is a powerful feature which enables Skarvel to learn new file types. "
              "Simply drag sample files onto the list above and Skarvel will learn these new "
              "file types.";
        break;
    default: break;
    }
    return VXLocalizedString(key);
}

// Both button texts below ask this, so title and tooltip cannot disagree about a type.
bool startLeadsToNextStep(uint64_t type) { return type == kClone || type == kTypelore; }

QString startButtonTitle(uint64_t type) {
    return VXLocalizedString(startLeadsToNextStep(type) ? "Continue" : "Start");
}

QString startButtonToolTip(uint64_t type) {
    return VXLocalizedString(startLeadsToNextStep(type) ? "Continue to next step."
                                                        : "Start the selected task.");
}

// The index is signed so that -1, no selection, reaches the range check. The strip's order is not
// the numeric order of the types: index 1 gives kDeep, which is 3.
uint64_t scanTypeForTaskIndex(int64_t index) {
    static const uint64_t order[kTaskCount] = {kQuick, kDeep, kDeletedFiles, kClone};
    if (index < 0 || index >= kTaskCount) return kNone;
    return order[index];
}

QString descriptionResourceForScanType(uint64_t type) {
    switch (type) {
    case kQuick: return QStringLiteral("taskQuickScan");
    case kDeep: return QStringLiteral("taskDeepScan");
    case kDeletedFiles: return QStringLiteral("taskDeletedFilesScan");
    case kClone: return QStringLiteral("taskClone");
    default: return QStringLiteral("taskNone");
    }
}

}  // namespace SKScanTypes
