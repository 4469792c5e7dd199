// What the previewer link reads of a results node, and what it asks of the
// results browser that owns the nodes.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>

class PreviewNode {
  public:
    virtual ~PreviewNode() = default;
    virtual int64_t keyref() const = 0;
    virtual bool isFolder() const = 0;
    virtual bool markedBad() const = 0;
    virtual bool markedGood() const = 0;
    virtual int64_t dataSize() const = 0;
    virtual int32_t resourceSize() const = 0;
    virtual int64_t modifiedDate() const = 0;  // seconds since 1970
    virtual QString name() const = 0;
    virtual QString fileType() const = 0;  // the file-type text, for the icon
    virtual uint32_t typeCode() const = 0;
    virtual uint32_t creatorCode() const = 0;
};

class PreviewerDelegate {
  public:
    virtual ~PreviewerDelegate() = default;
    virtual bool isItemReady(const PreviewNode &node) = 0;
    // The results node with that keyref, null when there is none.
    virtual std::shared_ptr<const PreviewNode> existing_item_with_keyref(int64_t) {
        return nullptr;
    }
};
