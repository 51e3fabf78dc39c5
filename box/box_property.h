// The keys by which boxes answer Get and take Set.
#ifndef NQMP4CORE_BOX_BOX_PROPERTY_H
#define NQMP4CORE_BOX_BOX_PROPERTY_H

#include <cstdint>

typedef uint32_t BoxProperty;

enum : BoxProperty {
  PROP_MEDIA_TYPE = 0,          // MediaTypeCode of the track
  PROP_TRACK_ID = 1,            // track identifier
  PROP_ESD = 2,                 // tag_esd: size word, then the data address
  PROP_CONFIG_DATA = 3,         // address of the configuration bytes
  PROP_CONFIG_SIZE = 4,         // their byte count
  PROP_SAMPLE_COUNT = 5,        // number of samples
  PROP_TRACK_COUNT = 6,         // number of track boxes read
  PROP_TRACK_INDEX = 7,         // selector of MovieBox::GetTrack: place in the file
  PROP_IOD_DATA = 8,            // address of the initial object descriptor bytes
  PROP_IOD_SIZE = 9,            // their byte count
  PROP_TIMESCALE = 10,          // media time scale
  PROP_DURATION = 11,           // media duration: two words, more significant first
  PROP_SYNC_SAMPLE_COUNT = 12,  // entries of the sync sample table
  PROP_WIDTH = 13,              // visual sample entry width, pixels
  PROP_HEIGHT = 14,             // visual sample entry height, pixels
  PROP_RANDOM_ACCESS_COUNT = 15,
  PROP_SAMPLE_TYPE = 16,        // four-character type of the first sample entry
  PROP_AVC_LENGTH_SIZE = 17,
  PROP_AVC_LEVEL = 18,
  PROP_AVC_PROFILE = 19,
  PROP_TRACK_WIDTH = 20,        // track header width, 16.16
  PROP_TRACK_HEIGHT = 21,       // asked of a track header: its height, 16.16
  PROP_SAMPLE_RATE = 21,        // asked of sample descriptions: the audio rate
  PROP_CHANNEL_COUNT = 22,      // asked of sample descriptions
  PROP_CONSTANT_SAMPLE_SIZE = 22,  // asked of a sample size box
  PROP_SAMPLE_SIZE_BITS = 23,
};

// The decoder configuration record handed out for PROP_ESD.
struct tag_esd {
  uint32_t size;        // number of configuration bytes; 0 when none
  const uint8_t* data;  // owned by the box tree; nullptr when size is 0
};

#endif
