// Commands of the Find panel and scan comparison: the three searches into a
// result set, combining sets, and comparing two scans.
#include "engine/control/bridge/fe_report.h"
#include "engine/control/bridge/sc_protocol.h"
#include "engine/control/engine/cmd_frame.h"
#include "engine/control/engine/scan_engine.h"
#include "engine/control/scan/scan_compare.h"
#include "engine/control/search/search.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"

namespace {

// Name-match options from a name search's criteria: bit 0 is the case, and
// a search anchored at the start alone runs backwards.
uint64_t name_options(uint32_t criteria) {
    uint64_t options = criteria & 1;
    if ((criteria & 6) == 2) options |= SEARCH_BACKWARDS;
    return options;
}

}  // namespace

int ScanEngine::search_run(SearchInfo *info) {
    const char *file = search_file_name(info->set);
    switch (info->criterion) {
        case SEARCH_BY_DATE:
            log_printf("Searching by date %lld-%lld, flags=%x, result file %s",
                       (long long)info->date_min, (long long)info->date_max, info->flags, file);
            fe_status(0, "%s", loc_str("Searching for files by date"));
            break;
        case SEARCH_BY_SIZE:
            log_printf("Searching by size %lld-%lld, flags=%x, result file %s",
                       (long long)info->size_min, (long long)info->size_max, info->flags, file);
            fe_status(0, "%s", loc_str("Searching for files by size"));
            break;
        case SEARCH_BY_NAME:
            log_printf("Searching by name \"%s\", flags=%x, result file %s", info->name.c_str(),
                       info->flags, file);
            fe_status(0, loc_str_format("Searching for names matching %s"), info->name.c_str());
            break;
        default:
            return -15;
    }
    const int r = search_execute(info, tfroot_);
    log_printf("Found %u matches", unsigned(info->count));
    return r;
}

namespace {

SearchInfo search_request(MemBuf *keyrefs, int32_t criterion, uint32_t criteria, int32_t set) {
    SearchInfo info;
    info.keyrefs = keyrefs;
    info.flags = criteria;
    info.set = set;
    info.criterion = criterion;
    return info;
}

int finish_search(ScanEngine &e, SearchInfo &info) {
    const int status = e.search_run(&info);
    membuf_free(info.keyrefs);
    info.keyrefs = nullptr;
    e.control()->search_complete(status, info.count, info.set);
    return status;
}

}  // namespace

int ScanEngine::search_list_by_name(MemBuf *keyrefs, const std::string &name, uint32_t criteria,
                                    int32_t set) {
    CmdFrame frame("-[ScanEngine search_list:by_name:criteria:result:]");
    SearchInfo info = search_request(keyrefs, SEARCH_BY_NAME, criteria, set);
    info.name = name;
    info.options = name_options(criteria);
    return frame.exit(finish_search(*this, info));
}

int ScanEngine::search_list_by_size(MemBuf *keyrefs, int64_t low, int64_t high, uint32_t criteria,
                                    int32_t set) {
    CmdFrame frame("-[ScanEngine search_list:by_size:to:criteria:result:]");
    SearchInfo info = search_request(keyrefs, SEARCH_BY_SIZE, criteria, set);
    info.size_min = low;
    info.size_max = high;
    return frame.exit(finish_search(*this, info));
}

int ScanEngine::search_list_by_date(MemBuf *keyrefs, int64_t low, int64_t high, uint32_t criteria,
                                    int32_t set) {
    CmdFrame frame("-[ScanEngine search_list:by_date:to:criteria:result:]");
    SearchInfo info = search_request(keyrefs, SEARCH_BY_DATE, criteria, set);
    info.date_min = low;
    info.date_max = high;
    return frame.exit(finish_search(*this, info));
}

int ScanEngine::comb_search(MemBuf *sets, int32_t operation, int32_t result, int32_t options) {
    static const char tag[] = "-[ScanEngine comb_search:operation:result:options:]";
    CmdFrame frame(tag);
    log_printf("%s: op=%d result=%d options=%d", tag, operation, result, options);
    int r = 0;
    if (operation & 2)
        r = comb_union(tfroot_, sets, options);
    else if (operation & 1)
        r = comb_intersection(tfroot_, sets, options);
    membuf_free(sets);
    // The count is what the result set holds once written whole.
    int status = r;
    int64_t count = r;
    if (r >= 0) {
        status = comb_write_set(tfroot_, result, options, tag);
        count = status >= 0 ? status : 0;
    }
    control_->search_complete(status, count, result);
    return frame.exit(status);
}

int ScanEngine::scan_op(MemBuf *keyrefs, int32_t operation, int32_t result, int32_t options) {
    CmdFrame frame("-[ScanEngine scan_op:operation:result:options:]");
    MemBuf *report = membuf_new();
    int status;
    if (operation == 1)
        status = scx_compare_exact(keyrefs, options, tfroot_, result, report);
    else if (operation == 2)
        status = scx_compare_equiv(keyrefs, options, tfroot_, result, report);
    else
        status = -1;
    membuf_free(keyrefs);
    control_->scan_op_complete0(status, result, report);
    return frame.exit(status);
}
