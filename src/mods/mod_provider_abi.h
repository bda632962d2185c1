// The table of plain functions through which the mod system serves the launcher's mod pages; the mod
// system owns it and the launcher calls it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RirazaLauncherCModProvider RirazaLauncherCModProvider;

// ---- The mod provider --------------------------------------------------------------------------
// The mod system describes its packages and features to the launcher, and takes the player's changes,
// only through this table of plain functions. Records cross as fixed-size plain data that the provider
// fills into storage the caller owns (texts cut to the capacity minus one, always NUL-terminated); the
// only pointers handed out are the error text and the two constant texts.
//
// The contract both sides keep: every call happens on the launcher's thread before the game starts,
// never concurrently. Any entry may be null: callers test it first; a missing query shows nothing and a
// missing mutator counts as a failed call. Counts are 0 for a null or unknown argument. A get fills the
// record and returns 1 when the element exists, else returns 0 and leaves the record alone; callers zero
// the record before each get and skip an element whose get returns 0. Mutators return 1 on success and
// 0 on failure; after a failure `error` says why, after a success it is "". After a successful mutator
// every query shows the change at once. The `error` pointer stays valid until the next call.
//
// Orders: packages by ascending byte order of the id; versions by ascending byte order of the version
// text (so "1.10.0" before "1.9.0"); features by package id, then in declaration order within the
// package's selected version; options, choices and resources in declaration order; diagnostics in the
// order of the current mod plan.

enum {
    RIRAZA_MOD_MAX_AUTHOR_LINKS = 8,
    RIRAZA_MOD_OPTION_BOOLEAN = 0,
    RIRAZA_MOD_OPTION_CHOICE = 1,
    RIRAZA_MOD_OPTION_INTEGER = 2,
    RIRAZA_MOD_OPTION_TEXT = 3,  // a launcher widget; the program's mod system never reports it
    RIRAZA_MOD_SEVERITY_WARNING = 2,
};

// A name inside an author text and the address it opens.
typedef struct RirazaLauncherCModAuthorLink {
    char name[64];
    char url[256];
} RirazaLauncherCModAuthorLink;

// A package as its selected version describes it.
typedef struct RirazaLauncherCModPackage {
    char id[96];               // key of every package-level call
    char version[32];          // the selected version
    char name[128];
    char author[96];
    RirazaLauncherCModAuthorLink author_links[RIRAZA_MOD_MAX_AUTHOR_LINKS];
    int32_t author_link_count;  // 0..8; further links of the package are dropped
    char description[512];
    char license[64];
    char source_name[128];     // label of the project link ("" = a default label)
    char source_url[256];      // project page ("" = no link)
    char warning[256];         // notice under the package's list row
    int32_t enabled;           // some feature of the selected version is on
    int32_t option_count;      // indices for option_get
    int32_t removable;         // the selected version may be removed (the inverse of enabled)
    int32_t has_warning;
} RirazaLauncherCModPackage;

typedef struct RirazaLauncherCModVersion {
    char version[32];
    int32_t selected;
    int32_t removable;  // every version not selected; the selected one only while none of its features is on
} RirazaLauncherCModVersion;

typedef struct RirazaLauncherCModOption {
    char id[96];
    char label[128];
    char description[512];     // tooltip ("" = none)
    char group[96];            // heading the option is listed under ("" = none)
    char value[128];           // "true"/"false", decimal digits, or the chosen choice's value
    char default_value[128];
    int32_t type;              // RIRAZA_MOD_OPTION_*
    int64_t min;
    int64_t max;
    int64_t step;              // 0 or less counts as 1
    int32_t choice_count;      // indices for the choice getters
    int32_t disabled;          // shown but not editable (its "disabled_by" boolean is "true")
} RirazaLauncherCModOption;

typedef struct RirazaLauncherCModChoice {
    char value[128];  // stored in the option when chosen
    char label[128];  // shown text ("" = show value)
} RirazaLauncherCModChoice;

typedef struct RirazaLauncherCModFeature {
    char id[96];
    char package_id[96];
    char package_version[32];  // the owning package's selected version
    char package_name[128];
    char name[128];
    char author[96];           // the feature's author, else the package's
    RirazaLauncherCModAuthorLink author_links[RIRAZA_MOD_MAX_AUTHOR_LINKS];  // the package's
    int32_t author_link_count;
    char description[512];
    char source_name[128];
    char source_url[256];
    char group[96];            // heading of the features list ("" = none)
    char diagnostic[256];      // the first diagnostic of the current plan that concerns the feature
    int32_t enabled;
    int32_t option_count;
    int32_t has_diagnostic;
    int32_t camera_controls;         // the feature adds live camera input
    int32_t list_only_when_enabled;  // listed only while on
} RirazaLauncherCModFeature;

// A file or folder that a feature needs from the player.
typedef struct RirazaLauncherCModResource {
    char id[96];
    char label[128];           // shown name, also the picker's title
    char description[512];
    char path[1024];           // the chosen file or folder ("" = none)
    char status[256];          // "Not selected", "Selected path is missing" or "Selected"
    char file_patterns[128];   // picker patterns ("*.ext") separated by commas
    char file_description[128];  // picker filter label ("" = none)
    int32_t required;
    int32_t ok;                // path names an existing folder (folder formats) or regular file (others)
    char format[64];           // "file", "folder" or "directory"
} RirazaLauncherCModResource;

typedef struct RirazaLauncherCModDiagnostic {
    int32_t severity;          // RIRAZA_MOD_SEVERITY_WARNING; other values are plain information
    char resource[192];        // what it is about ("" = nothing particular)
    char message[512];
    char other_package[96];
    char other_feature[96];    // "" = none
} RirazaLauncherCModDiagnostic;

// The table: the context, then 27 entries. Every function receives the context first. A provider is
// feature-capable when feature_count, feature_get, feature_option_get, feature_enable and
// feature_set_option are all present.
struct RirazaLauncherCModProvider {
    void* context;
    int (*package_count)(void* ctx);
    int (*package_get)(void* ctx, int index, RirazaLauncherCModPackage* out);
    int (*option_get)(void* ctx, const char* package_id, int index, RirazaLauncherCModOption* out);
    int (*choice_get)(void* ctx, const char* package_id, const char* option_id, int index,
                      RirazaLauncherCModChoice* out);
    int (*version_count)(void* ctx, const char* package_id);
    int (*version_get)(void* ctx, const char* package_id, int index, RirazaLauncherCModVersion* out);
    int (*install)(void* ctx, const char* file_path);  // its version becomes the selected one
    int (*remove)(void* ctx, const char* package_id, const char* version);
    int (*enable)(void* ctx, const char* package_id, int on);  // the whole package
    int (*select)(void* ctx, const char* package_id, const char* version);
    int (*set_option)(void* ctx, const char* package_id, const char* option_id, const char* value);
    int (*commit)(void* ctx, const char* disc_path);  // the selection for the coming run of that disc
    const char* (*error)(void* ctx);
    int (*feature_count)(void* ctx);
    int (*feature_get)(void* ctx, int index, RirazaLauncherCModFeature* out);
    int (*feature_option_get)(void* ctx, const char* package_id, const char* feature_id, int index,
                              RirazaLauncherCModOption* out);
    int (*feature_choice_get)(void* ctx, const char* package_id, const char* feature_id, const char* option_id,
                              int index, RirazaLauncherCModChoice* out);
    int (*feature_enable)(void* ctx, const char* package_id, const char* feature_id, int on);
    int (*feature_set_option)(void* ctx, const char* package_id, const char* feature_id, const char* option_id,
                              const char* value);
    int (*diagnostic_count)(void* ctx, const char* package_id, const char* feature_id);
    int (*diagnostic_get)(void* ctx, const char* package_id, const char* feature_id, int index,
                          RirazaLauncherCModDiagnostic* out);
    const char* package_extension;           // with the dot; null or "" means ".psxmod"
    const char* package_filter_description;  // null or "" means "Tessaly mod package (.psxmod)"
    int (*commit_netplay)(void* ctx, const char* disc_path);  // the coming run as a session without mods
    int (*feature_resource_count)(void* ctx, const char* package_id, const char* feature_id);
    int (*feature_resource_get)(void* ctx, const char* package_id, const char* feature_id, int index,
                                RirazaLauncherCModResource* out);
    int (*feature_resource_set_path)(void* ctx, const char* package_id, const char* feature_id,
                                     const char* resource_id, const char* path);
};

#ifdef __cplusplus
}
#endif
