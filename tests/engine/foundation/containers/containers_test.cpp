#include "engine/foundation/containers/msgring.h"
#include "engine/foundation/containers/recarray.h"
#include "engine/foundation/containers/strlist.h"
#include "engine/foundation/membuf/membuf.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(StrList, OneCharacterBufferAndAnIndex) {
    StrList *l = strlist_new();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->index->capacity, 128);
    ASSERT_EQ(strlist_add(l, "a"), 0);
    ASSERT_EQ(strlist_add(l, "bc"), 0);
    EXPECT_EQ(std::string(l->chars->data, size_t(l->chars->count)), std::string("a\0bc\0", 5));
    auto *idx = reinterpret_cast<const StrListEntry *>(l->index->data);
    EXPECT_EQ(idx[0].offset, 0u);
    EXPECT_EQ(idx[0].length, 2u);
    EXPECT_EQ(idx[1].offset, 2u);
    EXPECT_EQ(idx[1].length, 3u);
    int32_t len = 0;
    EXPECT_STREQ(strlist_get(l, 1, &len), "bc");
    EXPECT_EQ(len, 3);
    EXPECT_EQ(strlist_get(l, 2, &len), nullptr);
    EXPECT_EQ(strlist_get(l, -1, nullptr), nullptr);

    const void *copy = strlist_add_bytes(l, "xyz", 2);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(memcmp(copy, "xy", 2), 0);
    EXPECT_EQ(strlist_count(l), 3);
    ASSERT_NE(strlist_get(l, 2, &len), nullptr);
    EXPECT_EQ(len, 2);
    strlist_free(&l);
    EXPECT_EQ(l, nullptr);
    strlist_free(&l);
}

TEST(StrList, ManyNamesSurviveGrowth) {
    StrList *l = strlist_new();
    ASSERT_NE(l, nullptr);
    for (int i = 0; i < 20000; ++i)
        ASSERT_EQ(strlist_add(l, ("name-" + std::to_string(i)).c_str()), 0);
    ASSERT_EQ(strlist_count(l), 20000);
    for (int i = 0; i < 20000; i += 997)
        EXPECT_EQ(strlist_get(l, i, nullptr), "name-" + std::to_string(i));
    strlist_free(&l);
}

TEST(RecArray, LimitCursorAndSort) {
    RecArray *a = recarray_new(reinterpret_cast<void *>(0x1234), sizeof(int16_t), 2);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(recarray_user_data(a), reinterpret_cast<void *>(0x1234));
    const int16_t v[] = {3, -7, 9};
    EXPECT_EQ(recarray_add(a, &v[0]), 0);
    EXPECT_EQ(recarray_add(a, &v[1]), 0);
    EXPECT_EQ(recarray_add(a, &v[2]), -1);  // maximum 2 reached
    EXPECT_EQ(recarray_count(a), 2);

    int16_t out = 0;
    EXPECT_EQ(recarray_next(a, &out), 0);
    EXPECT_EQ(out, 3);
    EXPECT_EQ(recarray_next(a, &out), 0);
    EXPECT_EQ(out, -7);
    EXPECT_EQ(recarray_next(a, &out), -1);
    EXPECT_EQ(recarray_get_cursor(a), 2);
    recarray_set_cursor(a, 0);
    EXPECT_EQ(recarray_next(a, &out), 0);
    EXPECT_EQ(out, 3);
    recarray_set_cursor(a, -1);
    EXPECT_EQ(recarray_next(a, &out), -1);
    EXPECT_EQ(recarray_get(a, 1, &out), 0);
    EXPECT_EQ(out, -7);
    EXPECT_EQ(recarray_get(a, 2, &out), -1);
    recarray_free(&a);
    EXPECT_EQ(a, nullptr);

    RecArray *u = recarray_new(nullptr, sizeof(int16_t), 0);
    for (int16_t x : {5, -2, 40, 5, 0}) ASSERT_EQ(recarray_add(u, &x), 0);
    EXPECT_EQ(recarray_sort(u, compare_i16_desc), 0);
    std::vector<int16_t> sorted;
    while (recarray_next(u, &out) == 0) sorted.push_back(out);
    EXPECT_EQ(sorted, (std::vector<int16_t>{40, 5, 5, 0, -2}));
    recarray_free(&u);
    EXPECT_EQ(recarray_new(nullptr, 0, 0), nullptr);
}

TEST(RecArray, RatioComparison) {
    struct Case {
        int16_t a[2], b[2];
        int result;
    };
    const Case cases[] = {
        {{1, 2}, {3, 4}, 1},  // 0.5 sorts after 0.75
        {{3, 4}, {1, 2}, -1},
        {{2, 4}, {1, 2}, 0},
        {{-1, 2}, {1, 2}, 1},
    };
    for (const Case &c : cases) EXPECT_EQ(compare_ratio_desc(c.a, c.b), c.result);
    EXPECT_EQ(compare_i16_desc(&cases[0].a[0], &cases[0].b[0]), 1);
}

// Standard output of fn, run in a child so the ring starts empty there.
std::string dump_in_child(const std::function<void()> &fn) {
    int fds[2];
    if (pipe(fds) != 0) return "";
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        fn();
        msgring_dump();
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return out;
}

TEST(MessageRing, LinesOldestFirst) {
    EXPECT_EQ(dump_in_child([] {}), "--empty--\n");
    EXPECT_EQ(dump_in_child([] {
                  msgring_printf("one %d", 1);
                  msgring_printf("two");
              }),
              "one 1\ntwo\n\n");
    // A line longer than the line buffer is kept cut, with its line feed.
    EXPECT_EQ(dump_in_child([] { msgring_printf("%s", std::string(3000, 'L').c_str()); }),
              std::string(1022, 'L') + "\n\n");
}

TEST(MessageRing, KeepsTheLast16383Characters) {
    std::string written;
    const std::string out = dump_in_child([&written] {
        for (int i = 0; written.size() < 20000; ++i) {
            std::string line = "line " + std::to_string(i) + std::string(size_t(i % 50), '.');
            msgring_printf("%s", line.c_str());
            written += line + "\n";
        }
    });
    // The child's copy of written is gone: rebuild it the same way.
    for (int i = 0; written.size() < 20000; ++i)
        written += "line " + std::to_string(i) + std::string(size_t(i % 50), '.') + "\n";
    ASSERT_EQ(out.size(), 16383u + 1);
    EXPECT_EQ(out, written.substr(written.size() - 16383) + "\n");
}

TEST(MessageRing, LinesOfConcurrentWritersStayWhole) {
    const std::string out = dump_in_child([] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < 500; ++i) msgring_printf("thread %d line %03d", t, i);
            });
        for (auto &th : threads) th.join();
    });
    // After the first (cut) line, every line is whole: writers never interleave.
    size_t start = out.find('\n') + 1, lines = 0;
    while (start < out.size() - 2) {
        size_t end = out.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = out.substr(start, end - start);
        int t = -1, i = -1;
        ASSERT_EQ(sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line;
        ++lines;
        start = end + 1;
    }
    EXPECT_GT(lines, 100u);
}

}  // namespace
