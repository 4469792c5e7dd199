// The registry reply as the engine's own writer makes it, decoded by the
// panel's reader; and the same reply damaged.
#include "gui/settings/prefs/fm_decode.h"

#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/fm_outputs.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/foundation/settings/fm_registry_internal.h"
#include "engine/foundation/tagged/tagged.h"
#include "tests/engine/foundation/settings/registry_fixture.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <functional>
#include <string>

namespace {

using namespace gfm;
using EngineDesc = ::FmPropertyDesc;
using EngineProperty = ::FmProperty;

// Builds a small registry with the engine's own functions and encodes it, so the tests decode what
// the engine really writes. The registry is still in place in the test body, where the decoded
// tree is compared with it.
class FmDecodeTest : public sktest::RegistryTest {
  protected:
    void SetUp() override {
        // The base fixture is set up first, since the nodes below are added to the registry it
        // provides.
        sktest::RegistryTest::SetUp();
        FmInfoNode *scanning = fm_node_get("Scanning", FM_KIND_GROUP);
        fm_property_define_int(scanning, fm_desc(FmProp::max_dir_entries), 10000,
                               FM_DEF_INHERIT | FM_DEF_CARRY);
        fm_property_define_int(scanning, fm_desc(FmProp::scan_loop_usleep), 0, 0);
        // The property is defined as 0 and then set to 250, so the reply has to carry both the new
        // value and the mark that it was set on this node.
        fm_property_set_int(scanning, fm_desc(FmProp::scan_loop_usleep), 250);
        FmInfoNode *hfs = fm_node_get("Scanning/HFS", FM_KIND_FILESYSTEM);
        fm_property_define_int(hfs, fm_desc(FmProp::max_dir_entries), 10000, FM_DEF_INHERIT);
        fm_property_define_float(hfs, fm_desc(FmProp::repartition_threshold), 0, 1.0f);
        // A node without any property defined here, so an empty property list is in the reply too.
        fm_node_get("Scanning/FAT", FM_KIND_FILESYSTEM);
        // The source number 9 has to come back as the only entry of the decoded source list.
        FmInfoNode *jpeg = fm_node_get_for_source("File Modules/JPEG", 9, FM_KIND_GROUP);
        // The display name differs from the last part of the path, which shows whether the reader
        // takes the name from the right field.
        fm_node_set_display_name(jpeg, "JPEG images");
        jpeg->excl_group = 3;
        // The three properties are an integer, a text and another integer. The test reads them
        // back in this order as "1", "jpg" and "512".
        fm_property_define_int(jpeg, fm_desc(FmProp::enabled), 1, 0);
        fm_property_define_string(jpeg, fm_desc(FmProp::extension), "jpg", 0);
        fm_property_define_int(jpeg, fm_desc(FmProp::min_file_size), 512, 0);
        MemBuf *mb = membuf_new();
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs on
        // a missing reply.
        ASSERT_EQ(fm_encode_info(mb, 0), 0);
        // This constructor copies the bytes, which is why the buffer can be freed on the next
        // line.
        reply = QByteArray(reinterpret_cast<const char *>(mb->data), qsizetype(mb->count));
        membuf_free(mb);
    }

    QByteArray reply;
};

// One line per node, depth first, as the engine's tree and the decoded
// tree both can say it.
std::string engine_line(const FmInfoNode *n) {
    // The fields are path, name, source numbers, leaf flag, exclusion group and properties, with
    // bars between. The JPEG node starts "File Modules/JPEG|JPEG images|9,|1|3|". The name falls
    // back to the plain one when no display name is set.
    std::string s = std::string(fm_node_path(n)) + "|" +
                    (n->display_name ? n->display_name : n->name) + "|";
    // Walks the 64 possible sources upwards, so the numbers come out in ascending order. The texts
    // are compared as they are, so the decoded list must have the same order.
    for (int i = 0; i < 64; ++i)
        if (fm_node_source_test(n, i)) s += std::to_string(i) + ",";
    s += "|" + std::to_string(n->first_child ? 0 : 1) + "|" + std::to_string(n->excl_group) + "|";
    // Reduces the engine's flags to the two the reader's marks are compared with: 1 for a value of
    // the node's own, 2 for a carried one, 3 for both. Other engine flags do not enter the
    // comparison.
    for (const EngineProperty *p = n->properties; p; p = p->next)
        s += std::string(p->definition->name) + "/" +
             std::to_string(((p->flags & FM_PROP_OWN) ? 1 : 0) + ((p->flags & FM_PROP_CARRY) ? 2 : 0)) +
             " ";
    return s;
}

// Writes the node before its children and the children in sibling order, so the position of a line
// also tells where the node stands in the tree.
void engine_lines(const FmInfoNode *n, std::vector<std::string> *out) {
    out->push_back(engine_line(n));
    for (const FmInfoNode *c = n->first_child; c; c = c->next_sibling) engine_lines(c, out);
}

// The decoded counterpart of engine_lines. Separators and field order must stay the same in both,
// because the lines are compared as plain text.
void decoded_lines(const FmNode &n, const QList<gfm::FmPropertyDesc> &descs,
                   std::vector<std::string> *out) {
    std::string s = n.path.toStdString() + "|" + n.name.toStdString() + "|";
    for (int i : n.source_indices) s += std::to_string(i) + ",";
    s += "|" + std::to_string(n.leaf) + "|" + std::to_string(n.excl_group) + "|";
    // A decoded property knows its description only by index, so the name is fetched from the list
    // decoded with the tree.
    for (const FmPropertyRef &p : n.properties)
        s += descs[p->desc_index].name.toStdString() + "/" + std::to_string(p->bits) + " ";
    out->push_back(s);
    for (const auto &c : n.children) decoded_lines(*c, descs, out);
}

// Counts the node itself as well, so a root without children gives 1.
size_t count_nodes(const FmNode &n) {
    size_t k = 1;
    for (const auto &c : n.children) k += count_nodes(*c);
    return k;
}

// Checks the parent pointers downwards. Nodes directly under the root have a null parent, not the
// root: Scanning has none, while Scanning/HFS points to Scanning. The root is handed down
// unchanged so that each level can tell whether it is the top one.
void check_links(const FmNode &n, const FmNode *root) {
    for (const auto &c : n.children) {
        EXPECT_EQ(c->parent, &n == root ? nullptr : &n) << c->path.toStdString();
        check_links(*c, root);
    }
}

TEST_F(FmDecodeTest, TheEngineReplyGivesTheEngineTree) {
    QList<gfm::FmPropertyDesc> descs;
    std::unique_ptr<FmNode> root;
    QString error;
    ASSERT_EQ(fm_decode_info(reply, &descs, &root, &error), FmDecodeOk) << error.toStdString();
    // Must hold before the loop, which uses the decoded count to index the engine's own table.
    ASSERT_EQ(descs.size(), kFmPropertyDescCount);
    for (int i = 0; i < descs.size(); ++i) {
        const EngineDesc &want = fm_property_descs[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(descs[i].name.toStdString(), want.name);
        EXPECT_EQ(descs[i].type, want.type);
        EXPECT_EQ(descs[i].ui_type, want.ui_type);
        EXPECT_EQ(descs[i].bits, want.bits);
        EXPECT_EQ(descs[i].min, want.min);
        EXPECT_EQ(descs[i].max, want.max);
        // The reader splits the choices into a list, so they are joined with colons again. The
        // engine has a null pointer where there are no choices, which counts as an empty text
        // here.
        EXPECT_EQ(descs[i].choices.join(':').toStdString(), want.choices ? want.choices : "");
    }
    // Compares the two trees as whole lists, so a missing node, an extra one or a changed order
    // all show up.
    std::vector<std::string> want, got;
    engine_lines(fm_root(), &want);
    decoded_lines(*root, descs, &got);
    EXPECT_EQ(got, want);
    check_links(*root, root.get());

    // Values by type.
    FmNode *jpeg = fm_find_child_with_path("File Modules/JPEG",
                                           fm_find_child_with_path("File Modules", root.get()));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->source_indices, QList<int>({9}));
    // The values have different types, so they are compared by their text.
    QStringList values;
    for (const FmPropertyRef &p : jpeg->properties) values << p->value.toString();
    EXPECT_EQ(values, QStringList({"1", "jpg", "512"}));
    FmNode *scanning = fm_find_child_with_path("Scanning", root.get());
    ASSERT_TRUE(scanning);
    // Starts as false, so the check after the loop fails both when the property is missing and
    // when its value or mark is wrong.
    bool set = false;
    for (const FmPropertyRef &p : scanning->properties)
        if (descs[p->desc_index].name == "scan_loop_usleep")
            set = p->value.toInt() == 250 && (p->bits & gfm::FmProperty::SetHere);
    EXPECT_TRUE(set);
}

// A reply cut anywhere gives an empty tree (a cut at a node's end is a
// shorter reply: a prefix of the tree).
TEST_F(FmDecodeTest, CutRepliesGiveNothingOrAPrefix) {
    QList<gfm::FmPropertyDesc> descs;
    std::unique_ptr<FmNode> root;
    // The whole reply is decoded first, to know how many nodes a complete tree has.
    ASSERT_EQ(fm_decode_info(reply, &descs, &root), FmDecodeOk);
    const size_t full = count_nodes(*root);
    int prefixes = 0;
    // Tries each shorter length, from nothing up to one byte less than the reply. The outputs are
    // reused from round to round, so a failed decode has to clear what an earlier successful one
    // left in them.
    for (qsizetype n = 0; n < reply.size(); ++n) {
        QString error;
        const int r = fm_decode_info(reply.left(n), &descs, &root, &error);
        if (r == FmDecodeOk) {
            // A cut reply that still decodes must have lost at least one node.
            ASSERT_LT(count_nodes(*root), full) << n;
            ++prefixes;
        } else {
            // Only the zero-length reply counts as empty; a cut at any other length that does not
            // decode is a failure.
            ASSERT_EQ(r, n == 0 ? FmDecodeEmpty : FmDecodeFailed) << n;
            ASSERT_TRUE(descs.isEmpty() && !root) << n;
            // An empty reply is not an error, so a text is asked for only when there were bytes to
            // decode.
            if (n) {
                ASSERT_FALSE(error.isEmpty()) << n;
            }
        }
    }
    // Makes sure the success branch above ran at least once; without this its check could pass by
    // never being reached.
    EXPECT_GT(prefixes, 0);
}

// Every type code changed to each of the others: an error or a tree, and
// the error names the decoder that met it.
TEST_F(FmDecodeTest, FlippedTypeCodesNeverCrash) {
    // The first six codes have a decoder in the walk below. It has no case of its own for 'S' and
    // 'x'.
    static const char codes[] = {'c', 'i', 'L', 'f', 's', 'b', 'S', 'x'};
    // The codes' positions, found by walking the reply as the writer laid it out.
    std::vector<qsizetype> at;
    {
        TaggedCursor c = tagged_cursor(reply.constData(), size_t(reply.size()));
        while (!tagged_at_end(c)) {
            // The offset is noted before the value is decoded, because decoding moves the cursor
            // past both the code and the value.
            at.push_back(qsizetype(c.p - reinterpret_cast<const uint8_t *>(reply.constData())));
            const uint8_t code = *c.p;
            int8_t ch;
            int32_t i;
            int64_t l;
            float f;
            std::string s;
            std::vector<uint8_t> b;
            // Picks the decoder by the code just read. Any code not named falls through to the
            // bytes decoder, and the assertion below stops the test if that does not fit.
            bool ok = code == 'c'   ? tagged_decode_char(c, &ch)
                      : code == 'i' ? tagged_decode_int(c, &i)
                      : code == 'L' ? tagged_decode_long_long(c, &l)
                      : code == 'f' ? tagged_decode_float(c, &f)
                      : code == 's' ? tagged_decode_string(c, &s)
                                    : tagged_decode_bytes(c, &b);
            ASSERT_TRUE(ok);
        }
    }
    int failed = 0;
    for (qsizetype pos : at) {
        for (char code : codes) {
            if (reply[pos] == code) continue;
            // A fresh copy for each change, so exactly one byte differs from the good reply.
            QByteArray bad = reply;
            bad[pos] = code;
            QList<gfm::FmPropertyDesc> descs;
            std::unique_ptr<FmNode> root;
            QString error;
            const int r = fm_decode_info(bad, &descs, &root, &error);
            // Some changes can still decode to a tree, and that is allowed. Only a failure is
            // checked further: both outputs must be empty and the text must report the loss of
            // synchronization.
            if (r != FmDecodeOk) {
                ++failed;
                EXPECT_TRUE(descs.isEmpty() && !root);
                EXPECT_TRUE(error.contains("synchronization error")) << error.toStdString();
            }
        }
    }
    // Without at least one failure the checks inside the loop would have shown nothing.
    EXPECT_GT(failed, 0);
}

// A hand-written reply: 's' text, 'b' bytes and so on, as the engine writes.
struct Writer {
    // Owned by the writer and freed in its destructor, so a Writer must not be copied. The methods
    // return a reference to the same object, which is what lets the calls be chained.
    MemBuf *mb = membuf_new();
    ~Writer() { membuf_free(mb); }
    // Each of these methods encodes its value and then, through the comma operator, returns the
    // writer itself.
    Writer &c(int v) { return encode_char(mb, int8_t(v)), *this; }
    Writer &i(int32_t v) { return encode_int(mb, v), *this; }
    Writer &L(int64_t v) { return encode_long_long(mb, v), *this; }
    Writer &s(const char *v) { return encode_string(mb, v), *this; }
    Writer &b(const std::vector<uint8_t> &v) {
        return encode_bytes(mb, v.data(), int32_t(v.size())), *this;
    }
    // One int32 description named name.
    Writer &desc(const char *name) { return c(1).c(0).c(1).L(0).L(100).s(name).s(name).s("").s(""); }
    // Writes a node's head: path, name, an empty source mask, three chars, the last of which is
    // the exclusion group, and the number of properties. With props above 0 the caller must write
    // that many entries next, as in i(0).i(5).i(1), which begins with the description index and
    // the value.
    Writer &node(const char *path, const char *name, int props = 0) {
        return s(path).s(name).b({}).c(0).c(0).c(0).i(props);
    }
    // Copies the bytes, so the result stays valid after the writer has freed its buffer.
    QByteArray bytes() const {
        return QByteArray(reinterpret_cast<const char *>(mb->data), qsizetype(mb->count));
    }
};

TEST(FmDecodeStream, NodesArePlacedByPath) {
    Writer w;
    // A stream starts with the number of descriptions, followed by the descriptions themselves and
    // then by the nodes, the root first with an empty path.
    w.i(1).desc("x");
    w.node("", "")
        .node("b", "beta")
        .node("A", "Alpha")
        .node("b/c", "c")
        .node("missing/d", "d")  // parent not sent: under the root
        .node("b", "again")      // met before: dropped
        .node("b/c/e", "e");
    QList<gfm::FmPropertyDesc> descs;
    std::unique_ptr<FmNode> root;
    ASSERT_EQ(fm_decode_info(w.bytes(), &descs, &root), FmDecodeOk);
    // The dump shows Alpha before beta although beta was sent first, so siblings are not kept in
    // the order of arrival. The second node with path "b" is absent, and e hangs three levels deep
    // through b and b/c.
    EXPECT_EQ(fm_dump_tree(*root).toStdString(),
              "Name: \n  Name: Alpha\n  Name: beta\n    Name: c\n      Name: e\n  Name: d\n");
    // This also covers d, whose parent was not sent: placed under the root, it must have a null
    // parent like any other top node.
    check_links(*root, root.get());
}

TEST(FmDecodeStream, FaultsEndDecodingWithTheirText) {
    // Each case is correct up to one fault, and its text must name the decoder that noticed it.
    // Sizes are checked too: a list announcing 1000000 descriptions with only one present is
    // refused by the list decoder, and a mask announcing 1 << 30 = 1073741824 bytes with none
    // following is refused by the bytes decoder.
    const struct {
        const char *what;
        std::function<void(Writer &)> write;
        const char *error;
    } cases[] = {
        {"index past the list",
         [](Writer &w) { w.i(1).desc("x").node("", "", 1).i(1).i(5).i(1); },
         "fm_decode_property: Decoder synchronization error"},
        {"negative index",
         [](Writer &w) { w.i(1).desc("x").node("", "", 1).i(-1).i(5).i(1); },
         "fm_decode_property: Decoder synchronization error"},
        {"value of the wrong type",
         [](Writer &w) { w.i(1).desc("x").node("", "", 1).i(0).c(5).i(1); },
         "nsdecode_int synchronization error"},
        {"more descriptions than the reply holds",
         [](Writer &w) { w.i(1000000).desc("x"); },
         "fm_decode_property_desc_list: Decoder synchronization error"},
        {"negative entry count", [](Writer &w) { w.i(0).node("", "", -1); },
         "fm_decode_property_list: Decoder synchronization error"},
        {"mask longer than the reply",
         [](Writer &w) { w.i(0).s("").s("").c('b').i(1 << 30); },
         "nsdecode_bytes synchronization error"},
        {"descriptions only", [](Writer &w) { w.i(1).desc("x"); }, "fm_decode_info: no root node"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A new writer and new outputs for each case, so nothing is left over from the case
        // before.
        Writer w;
        c.write(w);
        QList<gfm::FmPropertyDesc> descs;
        std::unique_ptr<FmNode> root;
        QString error;
        EXPECT_EQ(fm_decode_info(w.bytes(), &descs, &root, &error), FmDecodeFailed);
        EXPECT_EQ(error.toStdString(), c.error);
        // Nothing decoded before the fault may remain. In the last case the one description is
        // read correctly and only the root is missing, yet the list must come back empty.
        EXPECT_TRUE(descs.isEmpty() && !root);
    }
}

TEST(FmDecodeStream, EmptyReplyIsNotAnError) {
    QList<gfm::FmPropertyDesc> descs;
    std::unique_ptr<FmNode> root;
    QString error;
    // Empty has a result of its own, apart from success and failure, and it leaves the error text
    // unset.
    EXPECT_EQ(fm_decode_info(QByteArray(), &descs, &root, &error), FmDecodeEmpty);
    EXPECT_TRUE(error.isEmpty());
}

TEST(FmDecodeStream, MasksChoicesAndBadText) {
    Writer w;
    // The same fields as desc() writes, spelled out here to give a 7 as the second char and a
    // choices text. The text is split at the colons into three choices.
    w.i(1).c(1).c(7).c(1).L(0).L(2).s("color").s("Colour").s("").s("No change:Gray:Green");
    w.node("", "");
    // Mask bits count from the lowest bit of the first byte: 0x05 gives 0 and 2, 0x00 gives
    // nothing, and 0x80 in the third byte gives 16 + 7 = 23. The two name bytes are not valid
    // UTF-8, so the name becomes "Bad string" while the rest of the node is still read.
    w.s("n").s("\xff\xfe").b({0x05, 0x00, 0x80}).c(1).c(0).c(2).i(0);
    QList<gfm::FmPropertyDesc> descs;
    std::unique_ptr<FmNode> root;
    ASSERT_EQ(fm_decode_info(w.bytes(), &descs, &root), FmDecodeOk);
    EXPECT_EQ(descs[0].choices, QStringList({"No change", "Gray", "Green"}));
    // Has to hold before the first child is taken below.
    ASSERT_EQ(root->children.size(), 1u);
    const FmNode &n = *root->children[0];
    EXPECT_EQ(n.name, "Bad string");
    EXPECT_EQ(n.source_indices, QList<int>({0, 2, 23}));
    EXPECT_EQ(n.excl_group, 2);
}

}  // namespace
