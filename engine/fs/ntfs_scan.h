// Quick scan of one NTFS volume.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/err.h"
#include "engine/fs/ntfs_records.h"
#include "engine/fs/readers.h"
#include "engine/session.h"

namespace qv {

// Former locations of recycled items: lower-cased "SID\suffix" -> former
// path without its drive letter (see recycle.cpp).
using RecycleMap = std::map<std::string, std::string>;

struct ntfsVol {
    Session* s = nullptr;
    ntfsGeo g;
    std::vector<Run> mft;  // the MFT's extents on the source, in VCN order
    int64_t nrec = 0;
    std::map<uint32_t, mftRec> recs;
    std::map<uint32_t, std::vector<dataExt>> ext;
    // $DATA of extension records that are no longer in use, by base record.
    // Only a deleted base record takes them: a live file never owns a freed
    // extension record, so for a live one they are left-overs of a previous
    // owner of that record number.
    std::map<uint32_t, std::vector<dataExt>> extFree;
    Bytes bitmap;  // empty when unreadable
    std::map<uint32_t, std::string> paths;
    std::string root;
    uint8_t src = SrcNTFS;

    // Byte position of a cluster; damaged cluster numbers saturate far past
    // the end of any source instead of overflowing.
    int64_t lcnOff(int64_t lcn) const;
    bool allocated(int64_t lcn) const {
        if (lcn < 0 || uint64_t(lcn / 8) >= bitmap.size()) return true;
        return bitmap[size_t(lcn / 8)] & (1u << (lcn % 8));
    }
    // Clusters the boot sector claims (a damaged sector count saturates).
    int64_t clusterCount() const;

    // The record's bytes after a successful fixup, or none.
    std::optional<Bytes> readRec(int64_t n);
    // Content of a data attribute (its instances), at most `wanted` bytes
    // unless it is resident.
    Bytes readData(std::vector<dataExt> inst, int64_t wanted);
    // Folder path of the directory a reference names.
    std::string dirPath(uint64_t ref, int depth);
    // Turns every record of recs into catalogue entries of scan. The file
    // records' data and names move into the entries; directories stay intact.
    void emit(Session& scan);
    // What emitting one file after another keeps: the texts every entry may
    // take and the folder of the previous file.
    struct emitState {
        explicit emitState(const std::string& root);
        RecycleMap origins;
        std::string extendDir;
        SharedStr noLocation, partlyUsed, overwritten, efs, compressed;
        uint64_t lastParent = 0;
        bool haveLast = false;
        std::string dir;
        SharedStr dirShared;
    };
    // Adds the file record r (not a folder) to scan when it names a file with
    // data; its data and name move into the entry.
    void emitFile(Session& scan, emitState& st, mftRec& r);
    // A file's entry made ready apart from its folder, which needs the
    // folder table.
    struct pendingFile {
        FileEntry e;
        uint64_t parent = 0;  // reference of its folder
        Bytes res;            // resident content
    };
    // emitFile's first half: everything that needs nothing but r and the
    // tables the first read filled, so many records may be prepared at once.
    // None when r names no file with data.
    std::optional<pendingFile> prepareFile(const emitState& st, mftRec& r) const;
    // The second half, in record order: the folder, the files the listing
    // leaves out, recycle-bin origins, and the catalogue.
    void finishFile(Session& scan, emitState& st, pendingFile& f);

    // Recycle-bin origins (recycle.cpp).
    RecycleMap recycleOrigins();
    bool runsAllocated(const std::vector<lrun>& runs) const;
    void applyRecycleOrigin(FileEntry& e, const RecycleMap& m) const;

    // The data instances of a record: its own, then those of its extension
    // records.
    std::vector<dataExt> instancesOf(const mftRec& r) const;
    // The same, moving the record's own instances out of it.
    std::vector<dataExt> takeInstances(mftRec& r) const;
    // A run as a byte extent on the source.
    Run extentOf(const lrun& r) const;
};

// Scans the NTFS volume at byte off of s's source; its entries are filed
// under root. Returns the volume (also after a stop) or an error.
VolReadResult ScanNTFS(Session& s, int64_t off, int64_t size, const std::string& root);

}  // namespace qv
