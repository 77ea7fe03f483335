// The step-down of a new message's id past the ids already in IdIndex,
// without reading again what is already known.
//
// An id in use moves a new message to the next free id below it. Ids come
// from the minute and 7 random bits, so past about 128 postings in one
// minute nearly every new id is taken and the step-down runs through all the
// ids the minute has given out. Stepping one id at a time costs a bucket and
// a header read per step. Here the same free id is found with each bucket
// and each header read at most once per search (a bucket or a header alone
// at first; once the search walks a burst, whose postings lie next to each
// other in the file, the unread buckets and headers around the one needed
// in one read), and the ids found taken stay known to the process
// while its minute lasts and the base stays open: an id once in IdIndex is
// never freed within its minute, and the searches of a process that posts
// many messages skip the ids it already knows in one step.
//
// The headers seen in the chains stay known too, by bucket, as places a walk
// may start from: the nearest known header above a new id. Where ids rise
// with the date a new id heads its chain, but where they fall (dates from
// 2007 to 2022) it belongs at the end, and without them every posting would
// walk its whole chain.
#pragma once

#include <cstdint>

namespace zunk {

// True when the id is known to be in IdIndex. A query for another minute
// than the known ids' (id div 128) forgets them first.
bool IdKnownTaken(int32_t id);
// True when the process already knows ids of the minute of id (it posted
// or searched in it since the base was opened).
bool IdsKnownFor(int32_t id);
// The id is in IdIndex (a posting entered it, or a search found it there),
// in the header of that record when record is above 0.
void NoteIdTaken(int32_t id, int32_t record = 0);
// The record of the known header nearest above id in its bucket's chain; 0
// when none is known. A walk of the chain for id may start there, once that
// record is seen to be a live header with a higher id of the same bucket.
int32_t IdRecordAbove(int32_t id);
// A header seen in its IdIndex chain (a walk read it there).
void NoteIdHeader(int32_t id, int32_t record);
// The record no longer holds the header noted for the bucket.
void ForgetIdHeaderAt(int32_t bucket, int32_t record);
// A walk of an IdIndex chain read this many headers.
void NoteIdWalk(int32_t steps);
// Ahead of the .HDR header lock, once a process and only after a walk went
// far: notes the newest headers of the file (up to 8,192, newest first)
// until every bucket's chain end is among them, so that in a base whose ids
// fall the walk for each new id starts at its chain's end. Reads without the
// lock or retries; what it notes is checked where it is used.
void LearnChainEnds(int32_t id);
// The highest id below taken (stepping down one at a time, wrapping as a
// 32-bit value) that IdIndex does not hold, as a walk of its chain finds it:
// a header with that id in the chain from its bucket, read in descending
// order, stopping at the first smaller id or after as many steps as the
// .HDR file holds records. Run under the .HDR header lock. taken, and every
// id it finds taken, is noted.
int32_t FreeIdBelow(int32_t taken);
// Ahead of the .HDR header lock: learns which ids from id down are taken,
// as far as they run unbroken, so that the search under the lock has only
// the ids posted since to read. It reads without the lock and without
// retries; a read that fails, or a link out of the file, ends it knowing
// less, and it notes only ids it saw in their chains. Nothing it notes can
// be wrong later, an id in IdIndex staying there within its minute.
void LearnTakenIds(int32_t id);
// Whether that look ahead is worth its reads for an id of a minute new to
// the process: not while the process's last search found its id free at
// the first try. At a board's pace the ids of a minute are seldom taken, and
// the look would only read again what the search under the lock reads
// anyway; a search that met a taken id (a burst of postings) brings it back.
// A process new to the base has no such search behind it and looks.
bool LookAheadPays();
// The search of a posting ended: its id was free at the first try or not.
void NoteIdFirstTry(bool free);
// Forgets every known id (the base is closed).
void ForgetTakenIds();

}  // namespace zunk
