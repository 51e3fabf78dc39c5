/*
 * Keeps the growing array of metadata items and supplies their names. Readers call Append for a
 * zeroed item and fill it in, with SetTagKey writing its name within the fixed key buffer.
 * TagNameOfCode maps a four-character code to a common name, which lets items from different kinds
 * of list be matched by name later.
 */
#include "movie/tag_item.h"

#include <cstring>

#include "box/four_cc.h"
#include "platform/nq_memory.h"

TagItemList::~TagItemList() { NQFree(items_); }

// Capacity goes 8, 16, 32 and so on up to kMaxItems. Growth moves the items to a new block, so a
// pointer or reference from an earlier call must not be used after the next Append. On nullptr the
// list is unchanged.
TagItem* TagItemList::Append() {
  if (count_ >= kMaxItems) return nullptr;
  if (count_ == capacity_) {
    uint32_t capacity = capacity_ == 0 ? 8 : capacity_ * 2;
    if (capacity > kMaxItems) capacity = kMaxItems;
    auto* grown = static_cast<TagItem*>(NQMalloc(sizeof(TagItem) * capacity));
    if (grown == nullptr) return nullptr;
    if (count_ > 0) std::memcpy(grown, items_, sizeof(TagItem) * count_);
    NQFree(items_);
    items_ = grown;
    capacity_ = capacity;
  }
  TagItem* item = &items_[count_++];
  // The slot may hold new, uninitialised memory or an item that DropLast gave up, so it is cleared
  // each time.
  std::memset(item, 0, sizeof *item);
  return item;
}

// Stops at `length`, at a zero byte or when the key is full. `out` stays at or below kMaxKey,
// which leaves the last byte of the buffer for the terminator.
void SetTagKey(TagItem* item, const char* name, uint32_t length, bool latin1) {
  uint32_t out = 0;
  for (uint32_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == 0) break;
    if (latin1 && c >= 0x80) {
      // Both bytes of the sequence must fit, or neither is written. For example 0xA9 becomes 0xC2
      // 0xA9.
      if (out + 2 > TagItem::kMaxKey) break;
      item->key[out++] = static_cast<char>(0xC0 | (c >> 6));
      item->key[out++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      if (out + 1 > TagItem::kMaxKey) break;
      item->key[out++] = static_cast<char>(c);
    }
  }
  item->key[out] = '\0';
}

// Several codes share a name, such as "gnre" and "©gen", and TagTable::Build then lists just the
// first item found under it. Some literals are split after \xa9 because a following letter such as
// A or d would be read as part of the hex escape.
const char* TagNameOfCode(uint32_t code) {
  // The names players and ffprobe show for the codes iTunes and QuickTime
  // writers use.
  static const struct {
    uint32_t code;
    const char* name;
  } kNames[] = {
      {FourCC("\xa9nam"), "title"},          {FourCC("\xa9""ART"), "artist"},
      {FourCC("\xa9""aut"), "artist"},       {FourCC("aART"), "album_artist"},
      {FourCC("\xa9""alb"), "album"},        {FourCC("\xa9gen"), "genre"},
      {FourCC("gnre"), "genre"},             {FourCC("\xa9""day"), "date"},
      {FourCC("\xa9""cmt"), "comment"},      {FourCC("\xa9inf"), "comment"},
      {FourCC("\xa9wrt"), "composer"},       {FourCC("\xa9too"), "encoder"},
      {FourCC("\xa9swr"), "encoder"},        {FourCC("\xa9""cpy"), "copyright"},
      {FourCC("cprt"), "copyright"},         {FourCC("trkn"), "track"},
      {FourCC("\xa9trk"), "track"},          {FourCC("disk"), "disc"},
      {FourCC("covr"), "cover"},             {FourCC("\xa9xyz"), "location"},
      {FourCC("\xa9mak"), "make"},           {FourCC("\xa9mod"), "model"},
      {FourCC("desc"), "description"},       {FourCC("ldes"), "synopsis"},
      {FourCC("\xa9grp"), "grouping"},       {FourCC("\xa9lyr"), "lyrics"},
      {FourCC("\xa9""dir"), "director"},     {FourCC("\xa9prd"), "producer"},
      {FourCC("\xa9prf"), "performers"},     {FourCC("\xa9url"), "URL"},
      {FourCC("tvsh"), "show"},              {FourCC("tven"), "episode_id"},
      {FourCC("tvnn"), "network"},           {FourCC("tves"), "episode_sort"},
      {FourCC("tvsn"), "season_number"},     {FourCC("cpil"), "compilation"},
      {FourCC("pgap"), "gapless_playback"},  {FourCC("pcst"), "podcast"},
      {FourCC("hdvd"), "hd_video"},          {FourCC("stik"), "media_type"},
      {FourCC("rtng"), "rating"},            {FourCC("tmpo"), "tmpo"},
      {FourCC("keyw"), "keywords"},          {FourCC("catg"), "category"},
      {FourCC("purl"), "podcast_url"},       {FourCC("sonm"), "sort_name"},
      {FourCC("soal"), "sort_album"},        {FourCC("soar"), "sort_artist"},
      {FourCC("soaa"), "sort_album_artist"}, {FourCC("soco"), "sort_composer"},
      {FourCC("sosn"), "sort_show"},
  };
  for (const auto& entry : kNames)
    if (entry.code == code) return entry.name;
  return nullptr;
}
