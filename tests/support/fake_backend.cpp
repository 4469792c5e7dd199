// A scripted stand-in for SKBackend: the same command line, the token on
// standard input, the frame sum and the backend's protocol table, with
// answers tests can time. SKTEST_FAKE_MODE holds comma-separated behaviours:
//   never_ready  ready_to_respond answers 0
//   stay         quit: is ignored
//   silent       be_state never answers in time
//   stall_disk   mount:, unmount: and eject: take 2 s
//   devices      fetch_devices: answers a 100-byte record (the wrong size)
//                and one drive "Fake Disk" (id 7) before the end record;
//                without it the end record comes alone (a busy backend)
//   slow_list    fetch_devices: answers after 1.5 s
//   ask          fetch_devices: first sends alert: "Fake notice", posts
//                notify: "scans_changed" and
//                "not_a_notice", then asks alert_title:... and records
//                "asked <answer>"
//   no_register  never registers its name (runs until it is ended)
//   scan_error   start_scan:type:proxy: first sends error: "Fake read
//                error" and anomalous_conditions: "Fake conditions" to the
//                report receiver of set_ui_proxy:
// SKTEST_FAKE_RECORD names a file that gets one line per argument, then
// "PKEXEC_UID=<value>", one "disk <selector> <path>" per disk request and
// "preview <keyref>", "done <keyref>", "file_data <keyref> <offset> <length>"
// for the previewer's requests.
//
// It ends with quit: or when its last client leaves.
//
// Queued commands: start_scan:type:proxy: (id, delay ms) answers a report
// and then scan_complete:n_keys: (id, id * 10) after the delay;
// start_wayfold:...:proxy: answers wayfold_complete:message: after
// `version` ms (with the mode wayfold_fail: -1 and no message at once,
// as SKBackend answers until it builds the drive; each request is recorded
// as "wayfold <disk> <version> <url>"). start_clone:to_file:proxy: answers
// clone_complete: 0, start_clone:destination:proxy: the destination id
// minus 1000 (1000 gives 0, 970 gives -30); both record
// "clone <source> <destination>". start_format:name:proxy: and
// start_format_with_path:name:whole:proxy: answer format_complete:msg: 0
// with "erased <name>" after 50 ms. recover_file_for_preview_async:proxy: answers after 100 ms
// with the path "/fake/preview/<keyref>" (status 0; after 1 s for a keyref
// from 500 to 999), or status 5 and no path for a keyref of 1000 or more. early_end sends a completion to the last completion target
// while none is outstanding.
#include "engine/include/dev_info.h"
#include "engine/include/node_info.h"
#include "engine/include/preview_result.h"
#include "engine/include/raid_set_info.h"
#include "engine/include/sc_protocol_table.h"
#include "engine/include/scan_info.h"
#include "platform/link/byte_sum.h"
#include "platform/link/registry.h"
#include "platform/link/server.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Action {
    Clock::time_point at;
    std::function<void()> run;
};

bool has_mode(const char *mode) {
    const char *modes = getenv("SKTEST_FAKE_MODE");
    if (!modes) return false;
    std::string all = std::string(",") + modes + ",";
    return all.find(std::string(",") + mode + ",") != std::string::npos;
}

void record(const std::string &line) {
    const char *path = getenv("SKTEST_FAKE_RECORD");
    if (!path) return;
    FILE *f = fopen(path, "a");
    if (!f) return;
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
}

sklink::Protocol table(const char *name, const ScMethod *rows, size_t n) {
    std::vector<sklink::Method> methods;
    for (size_t i = 0; i < n; i++)
        methods.push_back({rows[i].selector, rows[i].args,
                           rows[i].oneway ? sklink::Kind::oneway : sklink::Kind::two_way});
    // Like the backend's root, it serves the previewer's commands too.
    for (const ScMethod &m : kBackendProtocolForPreviewer) {
        bool have = false;
        for (const sklink::Method &x : methods) have = have || x.selector == m.selector;
        if (!have)
            methods.push_back(
                {m.selector, m.args, m.oneway ? sklink::Kind::oneway : sklink::Kind::two_way});
    }
    return sklink::Protocol(name, std::move(methods));
}

}  // namespace

int main(int argc, char **argv) {
    std::string ui;
    for (int i = 1; i < argc; i++) {
        record(argv[i]);
        if (!strcmp(argv[i], "-ui") && i + 1 < argc) ui = argv[i + 1];
    }
    const char *pk = getenv("PKEXEC_UID");
    record(std::string("PKEXEC_UID=") + (pk ? pk : ""));
    std::string token, why;
    if (!sklink::read_token(0, &token, &why)) {
        fprintf(stderr, "fake backend: no token: %s\n", why.c_str());
        return 1;
    }

    if (has_mode("no_register")) {
        for (int i = 0; i < 600; i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return 1;
    }

    std::vector<Action> actions;
    bool done = false;
    std::shared_ptr<sklink::Proxy> last_target;
    auto later = [&](int ms, std::function<void()> f) {
        actions.push_back({Clock::now() + std::chrono::milliseconds(ms), std::move(f)});
    };

    auto s = std::make_shared<sklink::Servant>(
        table("ScProtocolForUi", kScProtocolForUi, std::size(kScProtocolForUi)));
    using sklink::Invocation;
    using sklink::Value;
    s->on("set_ui_pid:", [](Invocation &c) {
        if (c.arg(0).as_i32() != c.connection().peer_pid()) c.fail("not the peer's pid");
        return Value(int32_t(0));
    });
    std::shared_ptr<sklink::Proxy> ui_proxy;
    s->on("set_ui_proxy:", [&](Invocation &c) {
        ui_proxy = c.arg(0).as_proxy();
        return Value();
    });
    s->on("ready_to_respond",
          [](Invocation &) { return Value(int32_t(has_mode("never_ready") ? 0 : 1)); });
    s->on("error_list", [](Invocation &) { return Value("fake errors"); });
    s->on("be_state", [](Invocation &) {
        if (has_mode("silent")) std::this_thread::sleep_for(std::chrono::seconds(3));
        return Value(int32_t(7));
    });
    s->on("get_log_filename_immediate:", [](Invocation &) { return Value("fake.log"); });
    s->on("start_scan:type:proxy:", [&](Invocation &c) {
        const int32_t id = c.arg(0).as_i32();
        auto target = c.arg(2).as_proxy();
        last_target = target;
        if (has_mode("scan_error") && ui_proxy) {
            ui_proxy->send("error:", {Value("Fake read error")});
            ui_proxy->send("anomalous_conditions:", {Value("Fake conditions")});
        }
        later(c.arg(1).as_i32(), [id, target] {
            target->send("report:level:",
                         {Value("progress " + std::to_string(id)), Value(int32_t(1))});
            target->send("scan_complete:n_keys:", {Value(id), Value(int64_t(id) * 10)});
        });
        return Value();
    });
    // Node records: the scans' listing (-2) has "one" and "two"; any other
    // folder fails; a list names each keyref "k<keyref>", 0 a zero record.
    auto node = [](int64_t keyref, const std::string &name) {
        NodeInfo ni{};
        ni.keyref = keyref;
        if (keyref != 0) snprintf(ni.name, sizeof ni.name, "%s", name.c_str());
        return ni;
    };
    auto record_bytes = [](const std::vector<NodeInfo> &v) {
        return sklink::bytes_from(reinterpret_cast<const uint8_t *>(v.data()),
                                  v.size() * sizeof(NodeInfo));
    };
    s->on("node_children_info_async:proxy:", [&, node, record_bytes](Invocation &c) {
        const int64_t keyref = c.arg(0).as_i64();
        auto target = c.arg(1).as_proxy();
        later(1, [=] {
            if (keyref == -3) {
                // A folder of 100,000 children in one answer.
                std::vector<NodeInfo> many(100000);
                for (size_t i = 0; i < many.size(); i++) many[i] = node(int64_t(i + 1), "n");
                // The first name is the moment of sending (monotonic ns).
                timespec now;
                clock_gettime(CLOCK_MONOTONIC, &now);
                snprintf(many[0].name, sizeof many[0].name, "%lld",
                         static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
                target->send("node_info_complete:status:", {Value(record_bytes(many)), Value(int32_t(0))});
            } else if (keyref == -2)
                target->send(
                    "node_info_complete:status:",
                    {Value(record_bytes({node(1, "one"), node(2, "two")})), Value(int32_t(0))});
            else
                target->send("node_info_complete:status:",
                             {Value(sklink::Bytes()), Value(int32_t(-1))});
        });
        return Value();
    });
    // Pages of the same listing: status is the total, counts past 2,000 fail.
    s->on("node_children_page:start:count:proxy:", [&, node, record_bytes](Invocation &c) {
        const int64_t keyref = c.arg(0).as_i64();
        const int32_t start = c.arg(1).as_i32(), count = c.arg(2).as_i32();
        auto target = c.arg(3).as_proxy();
        later(1, [=] {
            std::vector<NodeInfo> all = {node(1, "one"), node(2, "two")}, page;
            int32_t status = int32_t(all.size());
            if (keyref != -2) status = -1;
            if (start < 0 || count < 1 || count > 2000) status = -15;
            for (int32_t i = start; status >= 0 && i < status && i < start + count; i++)
                page.push_back(all[size_t(i)]);
            target->send("node_info_complete:status:",
                         {Value(record_bytes(page)), Value(status)});
        });
        return Value();
    });
    s->on("node_info_list_async:proxy:", [&, node, record_bytes](Invocation &c) {
        const sklink::Bytes &in = c.arg(0).as_bytes();
        std::vector<NodeInfo> out;
        for (size_t i = 0; i + 8 <= in.size(); i += 8) {
            int64_t k;
            memcpy(&k, in.data() + i, 8);
            out.push_back(node(k, "k" + std::to_string(k)));
        }
        auto target = c.arg(1).as_proxy();
        later(1, [=] {
            target->send("node_info_complete:status:",
                         {Value(record_bytes(out)), Value(int32_t(0))});
        });
        return Value();
    });
    s->on("start_wayfold:appPath:formatPartition:version:wf3URL:proxy:", [&](Invocation &c) {
        auto target = c.arg(5).as_proxy();
        last_target = target;
        record("wayfold " + c.arg(0).as_string() + " " + std::to_string(c.arg(3).as_i32()) + " " +
               c.arg(4).as_string());
        if (has_mode("wayfold_fail")) {
            later(0, [target] { target->send("wayfold_complete:message:", {Value(int32_t(-1)), Value()}); });
            return Value(int32_t(0));
        }
        later(c.arg(3).as_i32(), [target] {
            target->send("wayfold_complete:message:", {Value(int32_t(0)), Value("done")});
        });
        return Value(int32_t(0));
    });
    s->on("start_clone:to_file:proxy:", [&](Invocation &c) {
        auto target = c.arg(2).as_proxy();
        last_target = target;
        record("clone " + std::to_string(c.arg(0).as_i32()) + " " + c.arg(1).as_string());
        later(1, [target] { target->send("clone_complete:", {Value(int32_t(0))}); });
        return Value();
    });
    s->on("start_clone:destination:proxy:", [&](Invocation &c) {
        auto target = c.arg(2).as_proxy();
        last_target = target;
        const int32_t dest = c.arg(1).as_i32();
        record("clone " + std::to_string(c.arg(0).as_i32()) + " " + std::to_string(dest));
        later(1, [target, dest] { target->send("clone_complete:", {Value(int32_t(dest - 1000))}); });
        return Value();
    });
    for (const char *sel : {"start_format:name:proxy:", "start_format_with_path:name:whole:proxy:"})
        s->on(sel, [&, sel](Invocation &c) {
            const bool withPath = std::string(sel) != "start_format:name:proxy:";
            auto target = c.arg(withPath ? 3 : 2).as_proxy();
            last_target = target;
            const std::string name = c.arg(1).as_string();
            record("format " + name);
            later(50, [target, name] {
                target->send("format_complete:msg:", {Value(int32_t(0)), Value("erased " + name)});
            });
            return Value();
        });
    s->on("recover_file_for_preview_async:proxy:", [&](Invocation &c) {
        const int64_t keyref = c.arg(0).as_i64();
        auto target = c.arg(1).as_proxy();
        last_target = target;
        record("preview " + std::to_string(keyref));
        later(keyref >= 500 && keyref < 1000 ? 1000 : 100, [keyref, target] {
            PreviewResult r{};
            r.keyref = keyref;
            r.status = keyref >= 1000 ? 5 : 0;
            if (r.status == 0)
                snprintf(r.path, sizeof r.path, "/fake/preview/%lld", static_cast<long long>(keyref));
            const auto *b = reinterpret_cast<const uint8_t *>(&r);
            target->send("recover_for_preview_complete:", {Value(sklink::Bytes(b, b + sizeof r))});
        });
        return Value();
    });
    s->on("done_with_preview_file:", [](Invocation &c) {
        record("done " + std::to_string(c.arg(0).as_i64()));
        return Value();
    });
    s->on("file_data:offset:length:fork:", [](Invocation &c) {
        record("file_data " + std::to_string(c.arg(0).as_i64()) + " " +
               std::to_string(c.arg(1).as_i64()) + " " + std::to_string(c.arg(2).as_i32()));
        return Value(sklink::Bytes(size_t(std::max(c.arg(2).as_i32(), 0)), 'd'));
    });
    s->on("early_end", [&](Invocation &) {
        if (last_target)
            last_target->send("scan_complete:n_keys:", {Value(int32_t(-1)), Value(int64_t(0))});
        return Value();
    });
    for (const char *sel : {"mount:", "unmount:", "eject:"})
        s->on(sel, [sel](Invocation &c) {
            record(std::string("disk ") + sel + " " + c.arg(0).as_string());
            if (has_mode("stall_disk")) std::this_thread::sleep_for(std::chrono::seconds(2));
            return Value(int32_t(0));
        });
    // The menu's commands: each recorded as one line.
    s->on("node_select_all:", [](Invocation &c) {
        record("node_select_all " + std::to_string(c.arg(0).as_i32()));
        return Value(int32_t(0));
    });
    s->on("set_media:for_scan:", [](Invocation &c) {
        record("set_media " + std::to_string(c.arg(0).as_i32()) + " " + std::to_string(c.arg(1).as_i64()));
        return Value(int32_t(0));
    });
    // A saved scan's medium can be matched to one disk; a live scan has none.
    s->on("get_media_choices_for_scan:show_all:", [](Invocation &) {
        if (has_mode("no_media_choices")) return Value(sklink::Bytes());
        MediaChoice choice{};
        choice.info.media_id = 6;
        const char *b = reinterpret_cast<const char *>(&choice);
        return Value(sklink::Bytes(b, b + sizeof choice));
    });
    s->on("add_raid_set:block_size:type:name:", [](Invocation &c) {
        const sklink::Bytes &ids = c.arg(0).as_bytes();
        std::string line = "add_raid_set";
        for (size_t i = 0; i + 4 <= ids.size(); i += 4) {
            int32_t id;
            memcpy(&id, &ids[i], 4);
            line += (i ? "," : " ") + std::to_string(id);
        }
        record(line + " " + std::to_string(c.arg(1).as_i32()) + " " + std::to_string(c.arg(2).as_i32()) +
               " " + c.arg(3).as_string());
        return Value(int32_t(0));
    });
    // "RAID Set 1" has a whole record, any other set a short reply.
    s->on("get_raid_info:", [](Invocation &c) {
        record("get_raid_info " + c.arg(0).as_string());
        if (c.arg(0).as_string() != "RAID Set 1") return Value(sklink::Bytes(12, 1));
        RaidSetInfo info{};
        snprintf(info.name, sizeof info.name, "%s", "RAID Set 1");
        info.type = 11;
        info.block_size = 65536;
        info.n = 2;
        info.media_id[0] = 3;
        info.media_id[1] = 4;
        const auto *b = reinterpret_cast<const uint8_t *>(&info);
        return Value(sklink::Bytes(b, b + sizeof info));
    });
    s->on("set_raid_info:data:", [](Invocation &c) {
        record("set_raid_info " + c.arg(0).as_string() + " " + std::to_string(c.arg(1).as_bytes().size()));
        return Value(int32_t(0));
    });
    // Names starting with "busy" cannot be removed.
    for (const char *sel : {"delete_raid_set_by_name:", "add_file_scan_target:", "remove_file_scan_target:"})
        s->on(sel, [sel](Invocation &c) {
            const std::string arg = c.arg(0).as_string();
            record(std::string(sel).substr(0, strlen(sel) - 1) + " " + arg);
            const size_t slash = arg.rfind('/');
            return Value(int32_t(arg.compare(slash == std::string::npos ? 0 : slash + 1, 4, "busy") ? 0 : -1));
        });
    // A file named "again.gfm" gets the answer "Choose again" (-14).
    s->on("load_gfm_file:overwrite:", [](Invocation &c) {
        const std::string path = c.arg(0).as_string();
        record("load_gfm_file " + path + " " + std::to_string(c.arg(1).as_i32()));
        const bool again = path.size() >= 9 && path.compare(path.size() - 9, 9, "again.gfm") == 0;
        return Value(int32_t(again ? -14 : 0));
    });
    // The drive list: a refresh ends at once; the list itself later.
    s->on("refresh_device_list_async:", [&](Invocation &c) {
        auto target = c.arg(0).as_proxy();
        later(1, [target] { target->send("refresh_device_list_complete:", {Value(int32_t(0))}); });
        return Value();
    });
    s->on("fetch_devices:", [&](Invocation &c) {
        auto target = c.arg(0).as_proxy();
        record("fetch_devices");
        later(has_mode("slow_list") ? 1500 : 1, [target] {
            if (has_mode("ask")) {
                target->send("alert:", {Value("Fake notice")});
                target->send("notify:", {Value("scans_changed")});
                target->send("notify:", {Value("not_a_notice")});
                const sklink::Result r = target->call(
                    "alert_title:msg:defbutn:altbutn:otherbutn:",
                    {Value("Fake question"), Value("Go on?"), Value("Yes"), Value("No"), Value("")});
                record("asked " + (r.ok() ? std::to_string(r.value.as_i32(-9)) : "failed " + r.message));
            }
            auto bytes = [](const DevInfo &d) {
                const auto *b = reinterpret_cast<const uint8_t *>(&d);
                return Value(sklink::Bytes(b, b + sizeof d));
            };
            if (has_mode("devices")) {
                target->send("add_device:", {Value(sklink::Bytes(100, 'x'))});
                DevInfo d{};
                snprintf(d.name, sizeof d.name, "Fake Disk");
                snprintf(d.dev, sizeof d.dev, "/dev/fake0");
                snprintf(d.bus, sizeof d.bus, "USB");
                d.size = int64_t(1) << 30;
                d.stop = d.size / 512;
                d.media_id = 7;
                target->send("add_device:", {bytes(d)});
            }
            target->send("add_device:", {bytes(DevInfo{})});
        });
        return Value();
    });
    // The scan and recovery road: commands recorded as "<selector> <arg>";
    // no_slot makes is_scan_slot_available answer 0; a resume record by
    // keyref (1 resumable, medium 7, Deep Scan; 2 status -7 "Fake medium
    // gone"; others 10 bytes); recover_list:proxy: and recover_scan:proxy:
    // answer recover_complete:info: after 50 ms with the code in
    // SKTEST_FAKE_RECOVER_CODE (0) and a TreeInfo counting the keys (one for
    // a scan), 10 bytes with short_info.
    s->on("is_scan_slot_available", [](Invocation &) {
        record("is_scan_slot_available");
        return Value(int32_t(has_mode("no_slot") ? 0 : 1));
    });
    for (const char *sel : {"set_fs_type:for_media:", "abort_scan", "set_force_all_types:",
                            "delete_all_scans", "set_recovery_dir:"})
        s->on(sel, [sel](Invocation &c) {
            std::string line = sel;
            if (!c.args().empty())
                line += " " + (c.arg(0).is(Value::Type::string) ? c.arg(0).as_string()
                                                                : std::to_string(c.arg(0).as_i32()));
            record(line);
            return Value();
        });
    s->on("get_resume_info_for_scan:", [](Invocation &c) {
        const int64_t keyref = c.arg(0).as_i64();
        std::vector<uint8_t> r(keyref == 1 || keyref == 2 ? 1040 : 10, 0);
        if (r.size() == 1040) {
            const int32_t fields[4] = {7, 3, 0, keyref == 1 ? 0 : -7};
            memcpy(r.data(), fields, sizeof fields);
            if (keyref == 2) snprintf(reinterpret_cast<char *>(r.data() + 16), 1024, "Fake medium gone");
        }
        return Value(sklink::Bytes(r.begin(), r.end()));
    });
    s->on("resume_scan:proxy:", [&](Invocation &c) {
        record("resume_scan " + std::to_string(c.arg(0).as_i64()));
        auto target = c.arg(1).as_proxy();
        last_target = target;
        later(50, [target] {
            target->send("scan_complete:n_keys:", {Value(int32_t(0)), Value(int64_t(5))});
        });
        return Value();
    });
    auto recover_end = [&](std::shared_ptr<sklink::Proxy> target, int64_t files) {
        last_target = target;
        const char *code = getenv("SKTEST_FAKE_RECOVER_CODE");
        const int32_t status = code ? int32_t(atoi(code)) : 0;
        later(50, [target, files, status] {
            const int64_t totals[3] = {files, 1, files * 1000};
            const auto *b = reinterpret_cast<const uint8_t *>(totals);
            sklink::Bytes info(b, b + (has_mode("short_info") ? 10 : sizeof totals));
            target->send("recover_complete:info:", {Value(status), Value(info)});
        });
    };
    s->on("recover_list:proxy:", [&, recover_end](Invocation &c) {
        const sklink::Bytes &keys = c.arg(0).as_bytes();
        std::string line = "recover_list " + std::to_string(keys.size());
        for (size_t i = 0; i + 8 <= keys.size(); i += 8) {
            int64_t k;
            memcpy(&k, keys.data() + i, 8);
            line += " " + std::to_string(k);
        }
        record(line);
        recover_end(c.arg(1).as_proxy(), int64_t(keys.size() / 8));
        return Value();
    });
    s->on("recover_scan:proxy:", [&, recover_end](Invocation &c) {
        record("recover_scan " + std::to_string(c.arg(0).as_i64()));
        recover_end(c.arg(1).as_proxy(), 1);
        return Value();
    });
    // Commands whose ends the application drops.
    for (const auto &[cmd, end] : std::vector<std::pair<const char *, const char *>>{
             {"scan_op:operation:result:options:proxy:", "scan_op_complete:set:msg:"},
             {"save_scan_file:keyrefs:proxy:", "save_scan_file_complete:"},
             {"load_scans_from_file:keyrefs:proxy:", "load_scans_from_file_complete:"},
             {"tree_info:flags:proxy:", "tree_info_complete:status:"}})
        s->on(cmd, [&, end](Invocation &c) {
            auto target = c.arg(c.args().size() - 1).as_proxy();
            const std::string e = end;
            later(1, [target, e] {
                sklink::Result r;
                if (e == "scan_op_complete:set:msg:")
                    r = target->send(e, {Value(int32_t(0)), Value(int32_t(1)), Value("op")});
                else if (e == "tree_info_complete:status:")
                    r = target->send(e, {Value(sklink::Bytes(24, 0)), Value(int32_t(0))});
                else
                    r = target->send(e, {Value(int32_t(0))});
                record("end " + e + (r.ok() ? " sent" : " refused " + r.message));
            });
            return Value();
        });
    s->on("delete_scan:", [](Invocation &c) {
        record("delete_scan " + std::to_string(c.arg(0).as_i64()));
        return Value(int32_t(0));
    });
    s->on("quit:", [&](Invocation &c) {
        record("quit " + std::to_string(c.arg(0).as_i32()));
        if (!has_mode("stay")) done = true;
        return Value();
    });

    sklink::Options o;
    o.token = token;
    o.authenticator = std::make_shared<Authenticator>();
    auto server = sklink::Server::register_name(ui, s, o, &why);
    if (!server) {
        fprintf(stderr, "fake backend: can't register %s: %s\n", ui.c_str(), why.c_str());
        return 1;
    }
    // Like the backend, it ends with the application's connection.
    int clients = 0;
    server->add_observer([&](sklink::Connection &, sklink::Event e, const std::string &) {
        if (e == sklink::Event::connected) clients++;
        if (e == sklink::Event::died && clients > 0 && --clients == 0) done = true;
    });
    while (!done) {
        server->run_until([&] { return done; }, std::chrono::milliseconds(10));
        const auto now = Clock::now();
        for (size_t i = 0; i < actions.size();) {
            if (actions[i].at <= now) {
                auto run = std::move(actions[i].run);
                actions.erase(actions.begin() + long(i));
                run();
            } else {
                i++;
            }
        }
    }
    server->close();
    return 0;
}
