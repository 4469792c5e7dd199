// A node of the found-file tree: one scan, file system, folder or file that
// the backend reported, with its own copy of the backend's record. Children
// are owned, the parent is weak. Registered items can be found by keyref;
// temporary items stay out of the registry and may be made on any thread.
#pragma once

#include "engine/include/node_info.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class CatItem : public std::enable_shared_from_this<CatItem> {
  public:
    using Ptr = std::shared_ptr<CatItem>;

    enum : uint8_t {
        kTemporary = 0x01,
        kNeedsRefresh = 0x02,
        kNeedsParentRefresh = 0x04,
        kChildrenLoaded = 0x08,
        kNodeInfoLoaded = 0x10,
    };

    // A registered item with an all-zero record.
    static Ptr make();
    static Ptr temporaryItem();
    // A registered item holding the record, child of parent (may be null).
    static Ptr withNodeInfo(const NodeInfo &ni, const Ptr &parent);
    // An item holding only the keyref, stale in record and parent name.
    static Ptr withKeyref(int64_t keyref, bool temporary);
    // The first 384 bytes are the record, the next 256 the parent's path.
    static Ptr withSearchResult(const char *bytes, size_t length);

    // The synchronous paths, through NodeInfoSync::shared(): for explicit
    // actions only, never for a view.
    // A registered item with an all-zero record whose children are the scans.
    static Ptr top_level_item();
    // An item made from the keyref with its record and parent name fetched
    // before it returns (the refresher's synchronous refresh).
    static Ptr refreshed_item_with_keyref(int64_t keyref, class CatItemRefresher *refresher);
    // The children, fetched first when none are loaded and n_children >= 1;
    // empty when there are none.
    const std::vector<Ptr> &children();
    // The first child with that keyref (loading the children if needed).
    Ptr child_with_keyref(int64_t keyref);

    // The live registered item with that keyref, else null.
    static Ptr existing_item_with_keyref(int64_t keyref);
    static void set_all_need_refresh();
    static size_t registered_count();

    ~CatItem();
    CatItem(const CatItem &) = delete;
    CatItem &operator=(const CatItem &) = delete;

    // Whole 384-byte records become the children, in order; a trailing
    // partial record is ignored. No whole record installs nothing: false.
    bool load_child_nodes(const char *bytes, size_t length);
    bool load_child_nodes(const QByteArray &data) {
        return load_child_nodes(data.constData(), size_t(data.size()));
    }
    // Whole records appended after the children loaded so far (the next
    // page of a folder); the children-loaded bit is set.
    void append_child_nodes(const char *bytes, size_t length);
    void append_child_nodes(const QByteArray &data) {
        append_child_nodes(data.constData(), size_t(data.size()));
    }
    void set_children(std::vector<Ptr> children);
    const std::vector<Ptr> &loaded_child_list() const { return children_; }
    bool loaded_children() const { return flags_ & kChildrenLoaded; }
    // The item's place in its parent's child list (-1 outside one).
    int row() const { return row_; }
    Ptr parent() const { return parent_.lock(); }
    void set_parent(const Ptr &p) { parent_ = p; }
    Ptr rootParent();
    bool is_root() const { return ni_.parent_keyref == -2; }
    bool is_subroot() const;
    // Appends keyref, then ancestors' keyrefs up to the top (0 separates paths).
    void add_keyref_path(QByteArray *data) const;
    int scan_slot() const { return int((uint64_t(ni_.keyref) >> 56) & 0xf); }

    void setNodeInfo(const NodeInfo &ni);
    const NodeInfo &nodeInfo() const { return ni_; }
    bool nodeInfoLoaded() const { return flags_ & kNodeInfoLoaded; }
    bool is_temporary() const { return flags_ & kTemporary; }
    bool needs_refresh() const { return flags_ & kNeedsRefresh; }
    void set_needs_refresh(bool on);
    bool needs_parent_refresh() const { return flags_ & kNeedsParentRefresh; }
    void set_needs_parent_refresh(bool on);
    const QString &parent_name() const { return parent_name_; }
    bool has_parent_name() const { return has_parent_name_; }
    void set_parent_name(const QString &name) { parent_name_ = name, has_parent_name_ = true; }

    int64_t keyref() const { return ni_.keyref; }
    int64_t parent_keyref() const { return ni_.parent_keyref; }
    int32_t media_id() const { return ni_.media_id; }
    int32_t n_children() const { return ni_.n_children; }
    bool is_dir() const { return ni_.flags & NI_FOLDER; }
    bool is_synthetic() const { return ni_.flags & NI_SYNTHETIC; }
    bool is_good() const { return ni_.flags & NI_GOOD; }
    bool is_bad() const { return ni_.flags & NI_BAD; }
    bool isHidden() const { return ni_.flags & NI_INVISIBLE; }
    bool isCompressed() const { return ni_.flags & NI_COMPRESSED; }
    int marked_state() const { return int(ni_.flags & 0x3); }
    bool isShortcut() const {
        return ni_.inode_ref == 0 && (ni_.flags & (NI_LINKED_FOLDER | NI_FILE_LINK));
    }
    int64_t data_size() const { return ni_.dsize; }
    int32_t rsrc_size() const { return ni_.rsize; }
    // Saturates: a damaged record's sizes may not add up in 64 bits.
    int64_t total_size() const {
        int64_t total;
        if (__builtin_add_overflow(ni_.dsize, int64_t(ni_.rsize), &total))
            return ni_.rsize > 0 ? INT64_MAX : INT64_MIN;
        return total;
    }
    QString total_size_str() const;
    QString rsrc_size_str() const;
    QDateTime created_date() const { return date(ni_.created_date); }
    QDateTime modified_date() const { return date(ni_.modified_date); }
    QDateTime access_date() const { return date(ni_.access_date); }
    QString created_date_str() const { return date_str(ni_.created_date); }
    QString modified_date_str() const { return date_str(ni_.modified_date); }
    QString access_date_str() const { return date_str(ni_.access_date); }
    QString type_code_str() const { return code_str(ni_.type_code); }
    QString creator_code_str() const { return code_str(ni_.creator_code); }
    // The name trimmed of white space; empty when it is not UTF-8.
    QString name() const;
    // The raw bytes up to the first NUL (at most 256).
    QByteArray cname() const;
    QString ok() const;
    QString in_qs_cat() const;
    QString from_journal() const;
    QString fragments() const;
    QString description() const;

    // The text of an optional column; a null QVariant for "compressed" of
    // an uncompressed file.
    QVariant valueForIdent(const QString &ident) const;
    // The comparable value of an optional column.
    QVariant sortValueForIdent(const QString &ident) const;

  private:
    explicit CatItem(bool temporary);
    void enter_registry();
    void leave_registry();
    static QDateTime date(uint32_t seconds);
    static QString date_str(uint32_t seconds);
    static QString code_str(uint32_t code);

    std::weak_ptr<CatItem> parent_;
    NodeInfo ni_{};
    std::vector<Ptr> children_;
    QString parent_name_;
    bool has_parent_name_ = false;
    uint8_t flags_ = 0;
    int row_ = -1;
};
