// The same posting made in SQLite, as a yardstick for ZUNK_SYNC=full: a
// database in write-ahead-log mode with synchronous=FULL, one transaction a
// posting (the message row with its two indexed keys, the base's counters,
// the recipient's mailbox), and the flushes it asks the file system for,
// counted by a thin VFS over the default one. Only bench_post includes it,
// and only when the build found libsqlite3.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace sqlite_wal {

inline sqlite3_vfs* base_vfs = nullptr;
inline long syncs = 0;

struct CountingFile {
  sqlite3_file Base;   // methods: the wrapper's
  sqlite3_file* Real;  // the default VFS's file, right behind
};

inline sqlite3_file* RealOf(sqlite3_file* f) { return reinterpret_cast<CountingFile*>(f)->Real; }

inline int Close(sqlite3_file* f) {
  int rc = RealOf(f)->pMethods->xClose(RealOf(f));
  return rc;
}
inline int Read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return RealOf(f)->pMethods->xRead(RealOf(f), b, n, o); }
inline int Write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
  return RealOf(f)->pMethods->xWrite(RealOf(f), b, n, o);
}
inline int Truncate(sqlite3_file* f, sqlite3_int64 s) { return RealOf(f)->pMethods->xTruncate(RealOf(f), s); }
inline int Sync(sqlite3_file* f, int flags) {
  ++syncs;
  return RealOf(f)->pMethods->xSync(RealOf(f), flags);
}
inline int FileSize(sqlite3_file* f, sqlite3_int64* s) { return RealOf(f)->pMethods->xFileSize(RealOf(f), s); }
inline int Lock(sqlite3_file* f, int l) { return RealOf(f)->pMethods->xLock(RealOf(f), l); }
inline int Unlock(sqlite3_file* f, int l) { return RealOf(f)->pMethods->xUnlock(RealOf(f), l); }
inline int CheckLock(sqlite3_file* f, int* r) { return RealOf(f)->pMethods->xCheckReservedLock(RealOf(f), r); }
inline int Control(sqlite3_file* f, int op, void* a) { return RealOf(f)->pMethods->xFileControl(RealOf(f), op, a); }
inline int SectorSize(sqlite3_file* f) { return RealOf(f)->pMethods->xSectorSize(RealOf(f)); }
inline int Device(sqlite3_file* f) { return RealOf(f)->pMethods->xDeviceCharacteristics(RealOf(f)); }
inline int ShmMap(sqlite3_file* f, int p, int s, int e, void volatile** m) {
  return RealOf(f)->pMethods->xShmMap(RealOf(f), p, s, e, m);
}
inline int ShmLock(sqlite3_file* f, int o, int n, int fl) { return RealOf(f)->pMethods->xShmLock(RealOf(f), o, n, fl); }
inline void ShmBarrier(sqlite3_file* f) { RealOf(f)->pMethods->xShmBarrier(RealOf(f)); }
inline int ShmUnmap(sqlite3_file* f, int d) { return RealOf(f)->pMethods->xShmUnmap(RealOf(f), d); }

inline const sqlite3_io_methods kMethods = {
    2, Close, Read, Write, Truncate, Sync, FileSize, Lock, Unlock, CheckLock, Control, SectorSize, Device,
    ShmMap, ShmLock, ShmBarrier, ShmUnmap, nullptr, nullptr};

inline int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
  auto* c = reinterpret_cast<CountingFile*>(f);
  c->Real = reinterpret_cast<sqlite3_file*>(c + 1);
  c->Base.pMethods = nullptr;
  int rc = base_vfs->xOpen(base_vfs, name, c->Real, flags, out);
  if (rc == SQLITE_OK && c->Real->pMethods != nullptr) c->Base.pMethods = &kMethods;
  return rc;
}

inline sqlite3_vfs counting_vfs;

inline void Register() {
  if (base_vfs != nullptr) return;
  base_vfs = sqlite3_vfs_find(nullptr);
  counting_vfs = *base_vfs;
  counting_vfs.szOsFile = static_cast<int>(sizeof(CountingFile)) + base_vfs->szOsFile;
  counting_vfs.zName = "counting";
  counting_vfs.xOpen = Open;
  sqlite3_vfs_register(&counting_vfs, 0);
}

inline void Check(int rc, sqlite3* db, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
  std::fprintf(stderr, "sqlite: %s: %s\n", what, sqlite3_errmsg(db));
  std::exit(1);
}

struct Database {
  sqlite3* Db = nullptr;
  sqlite3_stmt *Begin = nullptr, *Insert = nullptr, *Count = nullptr, *Mail = nullptr, *Commit = nullptr;
  long Number = 0;
};

inline void Prepare(Database& d, const char* sql, sqlite3_stmt** s) {
  Check(sqlite3_prepare_v2(d.Db, sql, -1, s, nullptr), d.Db, sql);
}

// A database in the folder with `messages` already in it.
inline void Open(Database& d, const std::string& path, int messages, const std::string& body) {
  Register();
  Check(sqlite3_open_v2(path.c_str(), &d.Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "counting"), d.Db, "open");
  Check(sqlite3_exec(d.Db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                     "CREATE TABLE info(id INTEGER PRIMARY KEY, count INT, highest INT, last INT);"
                     "CREATE TABLE members(name TEXT PRIMARY KEY, first_mail INT, last_mail INT);"
                     "CREATE TABLE messages(rec INTEGER PRIMARY KEY, number INT UNIQUE, msgid INT UNIQUE,"
                     " sender TEXT, recipient TEXT, subject TEXT, prev INT, body BLOB);"
                     "INSERT INTO info VALUES(1, 0, 0, 0); INSERT INTO members VALUES('SYSOP', 0, 0);",
                     nullptr, nullptr, nullptr),
        d.Db, "schema");
  Prepare(d, "BEGIN IMMEDIATE", &d.Begin);
  Prepare(d, "INSERT INTO messages(number, msgid, sender, recipient, subject, prev, body) VALUES(?, ?, 'Bench Caller',"
             " 'SYSOP', 'User Feedback ', ?, ?)", &d.Insert);
  Prepare(d, "UPDATE info SET count = count + 1, highest = ?1, last = ?1 WHERE id = 1", &d.Count);
  Prepare(d, "UPDATE members SET last_mail = ?1, first_mail = CASE first_mail WHEN 0 THEN ?1 ELSE first_mail END"
             " WHERE name = 'SYSOP'", &d.Mail);
  Prepare(d, "COMMIT", &d.Commit);
  Check(sqlite3_exec(d.Db, "BEGIN", nullptr, nullptr, nullptr), d.Db, "fill");
  for (int i = 0; i < messages; ++i) {
    ++d.Number;
    sqlite3_bind_int64(d.Insert, 1, d.Number);
    sqlite3_bind_int64(d.Insert, 2, 1000000 + d.Number);
    sqlite3_bind_int64(d.Insert, 3, d.Number - 1);
    sqlite3_bind_blob(d.Insert, 4, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
    Check(sqlite3_step(d.Insert), d.Db, "fill");
    sqlite3_reset(d.Insert);
  }
  Check(sqlite3_exec(d.Db, "COMMIT", nullptr, nullptr, nullptr), d.Db, "fill");
}

inline void Step(Database& d, sqlite3_stmt* s) {
  Check(sqlite3_step(s), d.Db, sqlite3_sql(s));
  sqlite3_reset(s);
}

// One posting as one transaction; its time in microseconds.
inline double Post(Database& d, const std::string& body) {
  auto t = std::chrono::steady_clock::now();
  ++d.Number;
  Step(d, d.Begin);
  sqlite3_bind_int64(d.Insert, 1, d.Number);
  sqlite3_bind_int64(d.Insert, 2, 1000000 + d.Number);
  sqlite3_bind_int64(d.Insert, 3, d.Number - 1);
  sqlite3_bind_blob(d.Insert, 4, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
  Step(d, d.Insert);
  sqlite3_bind_int64(d.Count, 1, d.Number);
  Step(d, d.Count);
  sqlite3_bind_int64(d.Mail, 1, d.Number);
  Step(d, d.Mail);
  Step(d, d.Commit);
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count();
}

inline void Close(Database& d) {
  for (sqlite3_stmt* s : {d.Begin, d.Insert, d.Count, d.Mail, d.Commit}) sqlite3_finalize(s);
  sqlite3_close(d.Db);
  d = Database{};
}

}  // namespace sqlite_wal
