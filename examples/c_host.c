/* A host written in plain C: loads RylSceneSeqment at run time, finds the
 * scenes of a small scripted source through the vtables (with the default
 * detector, into memory, and with the structure detector and its per-frame
 * records), prints them, and takes a thumbnail with the extractor. Nothing
 * here relies on C++: the public headers declare every interface for C as
 * well, as a struct whose lpVtbl points at its function pointers in slot
 * order; the scripted source implements MediaSource and MediaInfo with such
 * tables of its own.
 *
 *   c_host [LIBRARY]   (LIBRARY defaults to the library beside the program)
 *
 * Exits 0 when every step gave the expected answer. */
#ifndef _WIN32
#define _POSIX_C_SOURCE 200809L /* readlink */
#endif
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rylscene/rylscene.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>
#endif

/* The factories, as the host finds them at run time. */
typedef HRESULT (*CreateSceneFn)(ISceneSeqment** out);
typedef HRESULT (*CreateExtractorFn)(IRylThumbnailExtractor** out);
typedef void (*FreeStringFn)(BSTR text);

/* ---- A scripted media source -------------------------------------------- */

/* 30 frames of 64 x 48 at 25 frames per second: a dark shot, a bright one
 * from frame 10 (400 ms) and a striped one from frame 20 (800 ms). */
enum { kWidth = 64, kHeight = 48, kFrames = 30, kCutA = 10, kCutB = 20 };
/* Not in the enum because it is not an integer. One frame lasts 1000 / 25 = 40 ms, a step
   MakeSource writes out as a plain 40, so a new rate has to be changed in both places. */
static const double kFrameRate = 25.0;

/* A frame together with its pixels. The VideoFrame points into the y, u and v arrays next to it,
   so a filled HostFrame must not be copied or moved: the copy would still point at the old planes.
   Chroma is halved in both directions. */
typedef struct HostFrame {
    VideoFrame frame;
    uint8_t y[kWidth * kHeight];
    uint8_t u[(kWidth / 2) * (kHeight / 2)];
    uint8_t v[(kWidth / 2) * (kHeight / 2)];
} HostFrame;

/* Each object begins with the interface the library sees, so that the
 * interface pointer is the object's own address. */
typedef struct HostInfo {
    /* Has to stay the first member, since InfoOf turns the interface pointer back into the object
       by a plain cast. */
    MediaInfo iface;
    atomic_int refs;
    VideoFormat format;
} HostInfo;

/* The source owns its info object and all frames by value, so one allocation holds everything and
   one free ends it. The source and its info keep separate reference counts. */
typedef struct HostSource {
    MediaSource iface;
    atomic_int refs;
    atomic_llong current; /* frame index; kFrames past the end, -1 before */
    HostInfo info;
    HostFrame frames[kFrames];
} HostSource;

/* Valid because C lets a pointer to a struct's first member be converted to a pointer to the
   struct. */
static HostInfo* InfoOf(MediaInfo* iface) { return (HostInfo*)iface; }
static HostSource* SourceOf(MediaSource* iface) { return (HostSource*)iface; }

/* A bytewise comparison is enough, because a GUID is 16 bytes without padding. */
static int SameGuid(const GUID* a, const GUID* b) { return memcmp(a, b, sizeof(GUID)) == 0; }

/* The objects live in main's frame; the counts only prove the library
 * gives back every reference it takes. */
static HRESULT RYL_STDCALL InfoQueryInterface(MediaInfo* This, const GUID* iid, void** out) {
    if (!out) return E_POINTER;
    /* No id but IUnknown's is answered, and in that case *out is left as it was. */
    if (!SameGuid(iid, &kIID_IUnknown)) return E_NOINTERFACE;
    /* The reference goes to the caller, who has to give it back with Release. */
    atomic_fetch_add(&InfoOf(This)->refs, 1);
    *out = This;
    return S_OK;
}
static RYL_ULONG RYL_STDCALL InfoAddRef(MediaInfo* This) {
    /* atomic_fetch_add returns the value before the addition, so 1 is added to report the new
       count. */
    return (RYL_ULONG)(atomic_fetch_add(&InfoOf(This)->refs, 1) + 1);
}
static RYL_ULONG RYL_STDCALL InfoRelease(MediaInfo* This) {
    /* Reaching zero frees nothing: the info is part of HostSource, whose memory main releases. */
    return (RYL_ULONG)(atomic_fetch_sub(&InfoOf(This)->refs, 1) - 1);
}
static int32_t RYL_STDCALL InfoGetWidth(MediaInfo* This) { return InfoOf(This)->format.width; }
static int32_t RYL_STDCALL InfoGetHeight(MediaInfo* This) { return InfoOf(This)->format.height; }
static int64_t RYL_STDCALL InfoGetFrameCount(MediaInfo* This) {
    return InfoOf(This)->format.frameCount;
}
static double RYL_STDCALL InfoGetStartTime(MediaInfo* This) {
    (void)This;
    return 0.0;
}
static int64_t RYL_STDCALL InfoGetBitRate(MediaInfo* This) {
    (void)This;
    return 0;
}
static const char* RYL_STDCALL InfoGetCodecName(MediaInfo* This) {
    (void)This;
    /* A string literal, so the caller may keep the pointer and has nothing to free. */
    return "c-script";
}
static double RYL_STDCALL InfoGetDuration(MediaInfo* This) {
    const VideoFormat* format = &InfoOf(This)->format;
    /* In seconds, unlike the millisecond timestamps of the frames: 30 / 25 = 1.2. */
    return (double)format->frameCount / format->frameRate;
}
static int32_t RYL_STDCALL InfoHasAudio(MediaInfo* This) {
    (void)This;
    return 0;
}
static double RYL_STDCALL InfoGetDisplayAspect(MediaInfo* This) {
    const VideoFormat* format = &InfoOf(This)->format;
    /* 64 / 48 = 1.333. The sample aspect is left out of the product because MakeSource sets it to
       1:1. */
    return (double)format->width / (double)format->height;
}
static const VideoFormat* RYL_STDCALL InfoGetVideoFormat(MediaInfo* This) {
    /* Hands out a pointer into the object without taking a reference; it holds good as long as the
       HostSource memory does. */
    return &InfoOf(This)->format;
}
/* Designated initialisers bind each function to its slot by name, so the order of the lines here
   does not matter; the header's struct fixes the slot order. */
static const MediaInfoVtbl kInfoVtbl = {
    .QueryInterface = InfoQueryInterface,
    .AddRef = InfoAddRef,
    .Release = InfoRelease,
    .GetWidth = InfoGetWidth,
    .GetHeight = InfoGetHeight,
    .GetFrameCount = InfoGetFrameCount,
    .GetStartTime = InfoGetStartTime,
    .GetBitRate = InfoGetBitRate,
    .GetCodecName = InfoGetCodecName,
    .GetDuration = InfoGetDuration,
    .HasAudio = InfoHasAudio,
    .GetDisplayAspect = InfoGetDisplayAspect,
    .GetVideoFormat = InfoGetVideoFormat,
};

static HRESULT RYL_STDCALL SourceQueryInterface(MediaSource* This, const GUID* iid, void** out) {
    if (!out) return E_POINTER;
    if (!SameGuid(iid, &kIID_IUnknown)) return E_NOINTERFACE;
    atomic_fetch_add(&SourceOf(This)->refs, 1);
    *out = This;
    return S_OK;
}
static RYL_ULONG RYL_STDCALL SourceAddRef(MediaSource* This) {
    return (RYL_ULONG)(atomic_fetch_add(&SourceOf(This)->refs, 1) + 1);
}
static RYL_ULONG RYL_STDCALL SourceRelease(MediaSource* This) {
    /* As with the info, the count falling to zero destroys nothing. */
    return (RYL_ULONG)(atomic_fetch_sub(&SourceOf(This)->refs, 1) - 1);
}
static HRESULT RYL_STDCALL SourceGetMediaInfo(MediaSource* This, MediaInfo** out) {
    if (!out) return E_POINTER;
    HostInfo* info = &SourceOf(This)->info;
    /* Counts on the info's own counter and leaves the source's alone, so holding a MediaInfo does
       not hold the source. main checks both counters at the end. */
    atomic_fetch_add(&info->refs, 1);
    *out = &info->iface;
    return S_OK;
}
static int64_t RYL_STDCALL SourceGetReadPosition(MediaSource* This) {
    return atomic_load(&SourceOf(This)->current);
}
/* The first frame at or after the position, or none past the end. */
static HRESULT RYL_STDCALL SourceSeek(MediaSource* This, double seconds, int32_t mode) {
    (void)mode;
    /* Zero, negative and not-a-number positions all fail the test below and leave the target at
       frame 0. */
    long long target = 0;
    if (seconds > 0) {
        double exact = seconds * kFrameRate;
        target = (long long)exact;
        /* Rounds up to the next whole frame: 0.41 s gives 10.25 and so frame 11, while 0.4 s gives
           frame 10. The small tolerance keeps a product that lands a hair above a whole number,
           through floating-point error, from skipping a frame. */
        if ((double)target < exact - 1e-9) ++target;
    }
    /* A position past the end is no error: current becomes kFrames, and SourceGetCurrentFrame then
       answers NULL. */
    if (target > kFrames) target = kFrames;
    atomic_store(&SourceOf(This)->current, target);
    /* The target frame is current at once. SourceGetCurrentFrame returns it without a read, and a
       SourceReadNextFrame at this point would move on to the frame after it. */
    return S_OK;
}
static VideoFrame* RYL_STDCALL SourceGetCurrentFrame(MediaSource* This) {
    HostSource* self = SourceOf(This);
    long long c = atomic_load(&self->current);
    /* NULL before the first read (-1) and past the end (kFrames). Otherwise the pointer leads into
       the source's own array, so the caller does not free it. */
    return c >= 0 && c < kFrames ? &self->frames[c].frame : NULL;
}
static int32_t RYL_STDCALL SourceReadNextFrame(MediaSource* This) {
    HostSource* self = SourceOf(This);
    /* From the initial -1 the first read lands on frame 0. The load and the later store are
       separate steps, so this expects one reading thread at a time. */
    long long next = atomic_load(&self->current) + 1;
    if (next >= kFrames) {
        /* Pins the position at the end, so further reads keep returning 0 and the index does not
           run on. */
        atomic_store(&self->current, kFrames);
        return 0;
    }
    atomic_store(&self->current, next);
    return 1;
}
static double RYL_STDCALL SourceGetFramePosition(MediaSource* This) {
    /* The frame index as a double, not a time in seconds. */
    return (double)atomic_load(&SourceOf(This)->current);
}
static const MediaSourceVtbl kSourceVtbl = {
    .QueryInterface = SourceQueryInterface,
    .AddRef = SourceAddRef,
    .Release = SourceRelease,
    .GetMediaInfo = SourceGetMediaInfo,
    .GetReadPosition = SourceGetReadPosition,
    .Seek = SourceSeek,
    .GetCurrentFrame = SourceGetCurrentFrame,
    .ReadNextFrame = SourceReadNextFrame,
    .GetFramePosition = SourceGetFramePosition,
};

/* Builds the source in place at its final address, because the frames store pointers into
   themselves. */
static void MakeSource(HostSource* s) {
    memset(s, 0, sizeof *s);
    s->iface.lpVtbl = &kSourceVtbl;
    /* The 1 is main's own reference. The info starts at 0 instead, as nobody holds it until
       SourceGetMediaInfo hands it out. */
    atomic_init(&s->refs, 1);
    /* Before the first frame, so that the first SourceReadNextFrame yields frame 0 rather than
       frame 1. */
    atomic_init(&s->current, -1);
    s->info.iface.lpVtbl = &kInfoVtbl;
    atomic_init(&s->info.refs, 0);
    s->info.format.width = kWidth;
    s->info.format.height = kHeight;
    s->info.format.frameRate = kFrameRate;
    /* The same rate as a fraction; 25 / 1 has to agree with kFrameRate. */
    s->info.format.frameRateNum = 25;
    s->info.format.frameRateDen = 1;
    s->info.format.frameCount = kFrames;
    s->info.format.sampleAspectNum = 1;
    s->info.format.sampleAspectDen = 1;
    for (int n = 0; n < kFrames; ++n) {
        HostFrame* f = &s->frames[n];
        for (int row = 0; row < kHeight; ++row) {
            for (int x = 0; x < kWidth; ++x) {
                uint8_t luma;
                /* The dark shot ranges over luma 30 to 37 and the bright one over 200 to 207.
                   Adding n shifts the pattern by one pixel per frame, so frames within a shot
                   differ slightly. The striped shot alternates 16 and 235 in bands of four rows
                   and stands still. */
                if (n < kCutA)
                    luma = (uint8_t)(30 + (x + n) % 8);
                else if (n < kCutB)
                    luma = (uint8_t)(200 + (x + n) % 8);
                else
                    luma = (uint8_t)((row / 4) % 2 ? 235 : 16);
                f->y[row * kWidth + x] = luma;
            }
        }
        /* 128 is neutral chroma, which makes every picture grey. TakeThumbnail relies on this when
           it expects equal blue, green and red. */
        memset(f->u, 128, sizeof f->u);
        memset(f->v, 128, sizeof f->v);
        f->frame.y = f->y;
        f->frame.u = f->u;
        f->frame.v = f->v;
        f->frame.width = kWidth;
        f->frame.height = kHeight;
        f->frame.yStride = kWidth;
        f->frame.uStride = kWidth / 2;
        f->frame.vStride = kWidth / 2;
        /* Frame n covers n * 40 up to (n + 1) * 40 ms: frame 10 runs from 400 to 440, and frame 29
           ends at 1200, the end time DetectScenes expects. */
        f->frame.timestamp = (int64_t)n * 40;
        f->frame.timestampEnd = (int64_t)(n + 1) * 40;
    }
}

/* ---- Waiting for the worker --------------------------------------------- */

typedef struct Completion {
#ifdef _WIN32
    HANDLE event;
#else
    pthread_mutex_t lock;
    pthread_cond_t cond;
#endif
    /* The condition itself for the pthread build: a signal sent before anybody waits is lost, but
       this flag stays set. */
    int done;
    int64_t code;
    int progressReports;
} Completion;

static void CompletionInit(Completion* c) {
    /* Has to come before the synchronisation objects are set up, as it would wipe them afterwards. */
    memset(c, 0, sizeof *c);
#ifdef _WIN32
    /* Manual reset and not yet signalled. Once set it stays set, so a run that ends before the
       host starts waiting is still noticed. */
    c->event = CreateEventW(NULL, TRUE, FALSE, NULL);
#else
    pthread_mutex_init(&c->lock, NULL);
    pthread_cond_init(&c->cond, NULL);
#endif
}

/* May run only when no more callbacks can arrive; the callers first end the worker through Stop or
   the last Release. */
static void CompletionDestroy(Completion* c) {
#ifdef _WIN32
    if (c->event) CloseHandle(c->event);
#else
    pthread_cond_destroy(&c->cond);
    pthread_mutex_destroy(&c->lock);
#endif
}

/* Called on the library's worker thread. */
static int32_t OnScene(void* userData, int32_t kind, int64_t value, void* reserved) {
    Completion* c = (Completion*)userData;
    (void)reserved;
#ifdef _WIN32
    if (kind == CallbackDone) {
        /* Stored before SetEvent, so that the waiting thread finds the code in place when it
           wakes. */
        c->code = value;
        c->done = 1;
        SetEvent(c->event);
    } else {
        ++c->progressReports;
    }
#else
    /* The lock makes code and done appear together to CompletionWait, and closes the gap between
       its test of done and its going to sleep. */
    pthread_mutex_lock(&c->lock);
    if (kind == CallbackDone) {
        c->code = value;
        c->done = 1;
        pthread_cond_signal(&c->cond);
    } else {
        ++c->progressReports;
    }
    pthread_mutex_unlock(&c->lock);
#endif
    return 1;
}

static void CompletionWait(Completion* c) {
#ifdef _WIN32
    WaitForSingleObject(c->event, INFINITE);
#else
    /* Testing done in a loop covers both a run that finished before this call, where no wait
       happens, and wake-ups without a signal. */
    pthread_mutex_lock(&c->lock);
    while (!c->done) pthread_cond_wait(&c->cond, &c->lock);
    pthread_mutex_unlock(&c->lock);
#endif
}

/* ---- Loading the library ------------------------------------------------ */

typedef struct Library {
#ifdef _WIN32
    HMODULE module;
#else
    void* module;
#endif
    CreateSceneFn createScene;
    CreateExtractorFn createExtractor;
    FreeStringFn freeString; /* for the BSTRs the library hands out */
} Library;

/* Returns 1 with all three function pointers set, or 0 after printing the reason. A null path
   selects the default library. */
static int LoadRylLibrary(Library* lib, const char* path) {
    /* Clears the pointers, so the check at the end can rely on null for whatever was not found. */
    memset(lib, 0, sizeof *lib);
#ifdef _WIN32
    /* The DLL and the host DLLs it imports lie beside the program. */
    if (path) {
        lib->module = LoadLibraryA(path);
    } else {
        lib->module = LoadLibraryW(L"RylSceneSeqment.dll");
    }
    if (!lib->module) {
        fprintf(stderr, "cannot load the library (error %lu)\n", (unsigned long)GetLastError());
        return 0;
    }
    /* The factories by ordinal, as the host finds them. */
    lib->createScene = (CreateSceneFn)(void*)GetProcAddress(lib->module, MAKEINTRESOURCEA(101));
    lib->createExtractor =
        (CreateExtractorFn)(void*)GetProcAddress(lib->module, MAKEINTRESOURCEA(102));
    /* BSTRs are OleAut32's on Windows. */
    lib->freeString = SysFreeString;
#else
    /* Beside the program unless told otherwise; the library finds its own
     * dependencies through its run path. */
    char beside[4096];
    /* The buffer is declared outside this block because path may point into it until dlopen is
       called. */
    if (!path) {
        /* readlink writes no terminator, so the length is used to add one. The 32 bytes held back
           leave room for the library's name, which takes 22 with its terminator, even if the link
           fills the rest. */
        ssize_t n = readlink("/proc/self/exe", beside, sizeof beside - 32);
        char* slash = NULL;
        if (n > 0) {
            beside[n] = 0;
            slash = strrchr(beside, '/');
        }
        if (slash) {
            /* Overwrites the program's own name after the last slash: /opt/x/c_host becomes
               /opt/x/libRylSceneSeqment.so. */
            strcpy(slash + 1, "libRylSceneSeqment.so");
            path = beside;
        } else {
            /* With no usable program path, the bare name leaves the choice of directory to the
               dynamic loader's search. */
            path = "libRylSceneSeqment.so";
        }
    }
    /* RTLD_NOW makes an unresolved function fail here, with a message, rather than at its first
       call. RTLD_LOCAL keeps the library's symbols out of the global scope; the host reaches them
       through dlsym. */
    lib->module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib->module) {
        fprintf(stderr, "cannot load the library: %s\n", dlerror());
        return 0;
    }
    lib->createScene = (CreateSceneFn)dlsym(lib->module, "CreateRylSceneSeqmentInstance");
    lib->createExtractor = (CreateExtractorFn)dlsym(lib->module, "CreateRylThumbExtractorInstance");
    /* Elsewhere the library's own, which it exports. */
    lib->freeString = (FreeStringFn)dlsym(lib->module, "SysFreeString");
#endif
    /* One check for both platforms. BSTRs cannot be given back without freeString, so it counts as
       required too. */
    if (!lib->createScene || !lib->createExtractor || !lib->freeString) {
        fprintf(stderr, "the library lacks a factory\n");
        return 0;
    }
    return 1;
}

/* Call this after every library object has been released, since their vtables and the pointers in
   lib lead into the module's code. */
static void UnloadRylLibrary(Library* lib) {
    if (!lib->module) return;
#ifdef _WIN32
    FreeLibrary(lib->module);
#else
    dlclose(lib->module);
#endif
    lib->module = NULL;
}

/* ---- Helpers ------------------------------------------------------------ */

/* UTF-16 to UTF-8 for printing and, outside Windows, for fopen. */
static void Utf8(const WCHAR* text, char* out, size_t size) {
    size_t o = 0;
    /* A character takes at most four bytes, so o + 5 < size leaves room for it and the terminator.
       Text that does not fit is cut between characters, never inside one. size must be at least 1. */
    for (size_t i = 0; text[i] && o + 5 < size; ++i) {
        uint32_t c = (uint16_t)text[i];
        /* Looking at text[i + 1] stays in bounds: text[i] is not the terminator, so the next unit
           is at worst the terminator. A surrogate without its partner falls through to the
           three-byte form. */
        if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            /* Joins ten bits from each half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600,
               written below as F0 9F 98 80. */
            c = 0x10000 + ((c - 0xD800) << 10) + ((uint16_t)text[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out[o++] = (char)c;
        } else if (c < 0x800) {
            /* Two bytes, for example U+00E9 as C3 A9. */
            out[o++] = (char)(0xC0 | (c >> 6));
            out[o++] = (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            /* Three bytes, for example U+20AC as E2 82 AC. */
            out[o++] = (char)(0xE0 | (c >> 12));
            out[o++] = (char)(0x80 | ((c >> 6) & 0x3F));
            out[o++] = (char)(0x80 | (c & 0x3F));
        } else {
            out[o++] = (char)(0xF0 | (c >> 18));
            out[o++] = (char)(0x80 | ((c >> 12) & 0x3F));
            out[o++] = (char)(0x80 | ((c >> 6) & 0x3F));
            out[o++] = (char)(0x80 | (c & 0x3F));
        }
    }
    out[o] = 0;
}

/* Opens for binary reading; NULL means failure, and the caller closes the file. Windows takes the
   wide path as it is, so no characters depend on the code page. */
static FILE* OpenWide(const WCHAR* path) {
#ifdef _WIN32
    return _wfopen(path, L"rb");
#else
    char narrow[2048];
    Utf8(path, narrow, sizeof narrow);
    return fopen(narrow, "rb");
#endif
}

static int32_t Le32(const unsigned char* p) {
    /* Built byte by byte, so neither the alignment of p nor the machine's byte order matters: 20
       03 00 00 gives 800. The bytes are widened to unsigned first, because shifting a byte of 128
       or more by 24 would overflow an int. */
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                     (uint32_t)p[3] << 24);
}

/* The thumbnail file of a scene: a BMP of the 800 x 600 canvas. */
static int CheckThumbnailFile(const WCHAR* path) {
    /* The 14-byte BMP file header followed by the 40-byte BITMAPINFOHEADER. */
    unsigned char header[54];
    FILE* f = OpenWide(path);
    if (!f) return 0;
    size_t got = fread(header, 1, sizeof header, f);
    fclose(f);
    /* A file shorter than the headers fails first, before any unread byte is looked at. Width lies
       at offset 18 and height at 22; the height may be negative, which in a BMP means rows stored
       top-down, hence abs. */
    return got == sizeof header && header[0] == 'B' && header[1] == 'M' &&
           Le32(header + 18) == 800 && abs(Le32(header + 22)) == 600;
}

static int failures = 0;
/* Notes a failed check and carries on, so one run reports as many problems as it can. Only the
   main thread calls it, since the worker's callbacks do not, and so the counter needs no lock. */
static void Expect(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

/* ---- The host's work ---------------------------------------------------- */

static void DetectScenes(const Library* lib, HostSource* source) {
    ISceneSeqment* scenes = NULL;
    Expect(lib->createScene(&scenes) == S_OK && scenes, "CreateRylSceneSeqmentInstance");
    if (!scenes) return;

    void* again = NULL;
    Expect(scenes->lpVtbl->QueryInterface(scenes, &kIID_ISceneSeqment, &again) == S_OK &&
               again == scenes,
           "QueryInterface(ISceneSeqment)");
    /* A successful QueryInterface added a reference. It is the same object, so releasing through
       scenes gives it back. */
    if (again) scenes->lpVtbl->Release(scenes);

    Expect(scenes->lpVtbl->SetMediaSource(scenes, &source->iface) == S_OK, "SetMediaSource");
    /* Values no correct answer would have, so a getter that writes nothing fails the check. */
    int64_t start = -1, end = -1;
    scenes->lpVtbl->GetStartTime(scenes, &start);
    scenes->lpVtbl->GetEndTime(scenes, &end);
    Expect(start == 0 && end == 1200, "the range is the whole media");
    Expect(scenes->lpVtbl->SetThreshold(scenes, 50) == S_OK, "SetThreshold");
    /* Half the length of the 400 ms shots, so the minimum does not stand in the way of either cut. */
    Expect(scenes->lpVtbl->SetMinSceneLength(scenes, 200) == S_OK, "SetMinSceneLength");

    Completion done;
    /* Lives on this stack frame while the worker writes to it, so the function must not return
       before the worker has ended. */
    CompletionInit(&done);
    Expect(scenes->lpVtbl->SetCallback(scenes, OnScene, &done) == S_OK, "SetCallback");
    Expect(scenes->lpVtbl->Start(scenes) == S_OK, "Start");
    CompletionWait(&done);
    Expect(done.code == DoneFinished, "the run finishes");

    int32_t count = 0;
    Expect(scenes->lpVtbl->GetSceneCount(scenes, &count) == S_OK, "GetSceneCount");
    printf("%d scenes\n", count);
    /* Start and duration in ms. The cuts at frames 10 and 20 fall at 10 * 40 = 400 and 20 * 40 =
       800, and the last shot ends at 1200. */
    static const int64_t expected[3][2] = {{0, 400}, {400, 400}, {800, 400}};
    Expect(count == 3, "three scenes");
    for (int32_t i = 0; i < count; ++i) {
        SceneRecord record;
        memset(&record, 0, sizeof record);
        Expect(scenes->lpVtbl->GetSceneInfo(scenes, i, &record) == S_OK, "GetSceneInfo");
        char path[2048];
        Utf8(record.path, path, sizeof path);
        printf("scene %d: start %lld ms, duration %lld ms, thumbnail %s\n", i,
               (long long)record.start, (long long)record.duration, path);
        /* Keeps a surplus scene from reading past the three expected rows; the count check has
           already reported it. */
        if (i < 3) {
            Expect(record.start == expected[i][0] && record.duration == expected[i][1],
                   "scene start and duration");
        }
        /* Has to happen while the scene object lives, as its last Release removes the files. */
        Expect(CheckThumbnailFile(record.path), "the scene's thumbnail is an 800 x 600 BMP");
    }
    SceneRecord beyond;
    Expect(scenes->lpVtbl->GetSceneInfo(scenes, count, &beyond) != S_OK, "no scene past the last");

    /* The last Release waits for the worker and deletes the thumbnail files. */
    Expect(scenes->lpVtbl->Release(scenes) == 0, "Release frees the scene object");
    CompletionDestroy(&done);
}

/* The same detection through ISceneSeqmentEx: pictures kept in memory
 * instead of files, each scene's first frame, and how the run went. */
static void DetectIntoMemory(const Library* lib, HostSource* source) {
    ISceneSeqment* scenes = NULL;
    Expect(lib->createScene(&scenes) == S_OK && scenes, "CreateRylSceneSeqmentInstance");
    if (!scenes) return;
    ISceneSeqmentEx* ex = NULL;
    Expect(scenes->lpVtbl->QueryInterface(scenes, &kIID_ISceneSeqmentEx, (void**)&ex) == S_OK && ex,
           "QueryInterface(ISceneSeqmentEx)");
    if (!ex) {
        scenes->lpVtbl->Release(scenes);
        return;
    }
    Expect(ex->lpVtbl->SetPictureMode(ex, PictureModeMemory) == S_OK, "SetPictureMode(memory)");
    /* The refused value must leave the memory mode in force, because the picture checks further
       down depend on it. */
    Expect(ex->lpVtbl->SetPictureMode(ex, 7) == E_INVALIDARG, "an unknown mode is refused");
    Expect(scenes->lpVtbl->SetMediaSource(scenes, &source->iface) == S_OK, "SetMediaSource");
    Expect(scenes->lpVtbl->SetMinSceneLength(scenes, 200) == S_OK, "SetMinSceneLength");
    Completion done;
    CompletionInit(&done);
    Expect(scenes->lpVtbl->SetCallback(scenes, OnScene, &done) == S_OK, "SetCallback");
    Expect(scenes->lpVtbl->Start(scenes) == S_OK, "Start");
    CompletionWait(&done);
    /* The done callback comes from the worker itself, which may still be winding up when
       CompletionWait returns. Stop closes that gap before the results are read. */
    Expect(scenes->lpVtbl->Stop(scenes) == S_OK, "Stop waits for the worker");

    RunStatus status;
    memset(&status, 0, sizeof status);
    /* Tells the library how large the caller's struct is; it has to be set after the memset and
       before the call. */
    status.size = sizeof status;
    Expect(ex->lpVtbl->GetRunStatus(ex, &status) == S_OK && status.outcome == RunOutcomeFinished,
           "the run status says finished");
    BSTR text = NULL;
    Expect(ex->lpVtbl->GetRunStatusText(ex, &text) == S_OK && text, "GetRunStatusText");
    if (text) {
        char narrow[512];
        Utf8(text, narrow, sizeof narrow);
        printf("in memory: %s (analysed until %lld ms, frame %lld)\n", narrow,
               (long long)status.analysedUntilMs, (long long)status.analysedUntilFrame);
        /* The text belongs to the caller, and must go back through the matching BSTR function
           rather than free. */
        lib->freeString(text);
    }

    int32_t count = 0;
    Expect(scenes->lpVtbl->GetSceneCount(scenes, &count) == S_OK && count == 3, "three scenes");
    static const int64_t firstFrames[3] = {0, kCutA, kCutB};
    for (int32_t i = 0; i < count && i < 3; ++i) {
        SceneRecord record;
        SceneDetail detail;
        memset(&detail, 0, sizeof detail);
        detail.size = sizeof detail;
        Expect(scenes->lpVtbl->GetSceneInfo(scenes, i, &record) == S_OK && record.path[0] == 0,
               "no thumbnail file in memory mode");
        Expect(ex->lpVtbl->GetSceneDetail(ex, i, &detail) == S_OK &&
                   detail.firstFrame == firstFrames[i] &&
                   detail.transition == (i == 0 ? TransitionRangeStart : TransitionCut),
               "GetSceneDetail: first frame and how the scene begins");
        IThumbnail* picture = NULL;
        Expect(ex->lpVtbl->GetScenePicture(ex, i, &picture) == S_OK && picture, "GetScenePicture");
        if (picture) {
            int32_t width = 0, height = 0;
            Expect(picture->lpVtbl->GetSize(picture, &width, &height) == S_OK && width == 800 &&
                       height == 600,
                   "the scene's picture is the 800 x 600 canvas");
            /* The picture came with a reference of its own, given back here before the scene
               object goes. */
            picture->lpVtbl->Release(picture);
        }
    }
    /* ex counts on the same object as scenes, so it has to go first for the Release below to
       report 0. */
    ex->lpVtbl->Release(ex);
    Expect(scenes->lpVtbl->Release(scenes) == 0, "Release frees the scene object");
    CompletionDestroy(&done);
}

/* The per-frame records of a run, as the frame callback delivers them on
 * the worker thread: only read by the host after the run has ended. */
typedef struct FrameLog {
    int rows;
    /* The caller sets this to 1 before the run; the first record out of order clears it, and it
       stays cleared. */
    int inOrder;
    int sceneBegins;
    int64_t lastFrame;
} FrameLog;

static void OnFrame(void* userData, const FrameStats* stats) {
    FrameLog* log = (FrameLog*)userData;
    if (stats->size < sizeof(FrameStats)) return; /* an older library: fewer fields */
    /* The first record has nothing to be compared with. After that the frame numbers must rise
       strictly, so a repeated frame counts as out of order too. */
    if (log->rows > 0 && stats->frame <= log->lastFrame) log->inOrder = 0;
    log->lastFrame = stats->frame;
    ++log->rows;
    if (stats->decision == FrameDecisionScene) ++log->sceneBegins;
}

static const char* TransitionText(int32_t transition) {
    switch (transition) {
        case TransitionRangeStart:
            return "range start";
        case TransitionCut:
            return "cut";
        case TransitionDissolve:
            return "dissolve";
        case TransitionFadeOut:
            return "fade-out";
        case TransitionFadeIn:
            return "fade-in";
        case TransitionFadeThroughBlack:
            return "fade through black";
        case TransitionFadeThroughWhite:
            return "fade through white";
        default:
            return "?";
    }
}

/* The structure detector: chosen and tuned through ISceneSeqmentDetection
 * (an interface of its own: a library without it answers E_NOINTERFACE and
 * runs the histogram detector), its decisions a little later than the
 * frames they are about, each scene saying how it begins, and a record for
 * every frame analysed. */
static void DetectStructure(const Library* lib, HostSource* source) {
    ISceneSeqment* scenes = NULL;
    Expect(lib->createScene(&scenes) == S_OK && scenes, "CreateRylSceneSeqmentInstance");
    if (!scenes) return;
    ISceneSeqmentEx* ex = NULL;
    ISceneSeqmentDetection* detection = NULL;
    Expect(scenes->lpVtbl->QueryInterface(scenes, &kIID_ISceneSeqmentEx, (void**)&ex) == S_OK && ex,
           "QueryInterface(ISceneSeqmentEx)");
    Expect(scenes->lpVtbl->QueryInterface(scenes, &kIID_ISceneSeqmentDetection,
                                          (void**)&detection) == S_OK &&
               detection,
           "QueryInterface(ISceneSeqmentDetection)");
    /* Either query may have failed alone, so each interface is released only if it was obtained,
       and the object itself last. */
    if (!ex || !detection) {
        if (ex) ex->lpVtbl->Release(ex);
        if (detection) detection->lpVtbl->Release(detection);
        scenes->lpVtbl->Release(scenes);
        return;
    }
    /* One object: each interface leads to the others and to its identity. */
    void* other = NULL;
    Expect(detection->lpVtbl->QueryInterface(detection, &kIID_ISceneSeqmentEx, &other) == S_OK &&
               other == (void*)ex,
           "ISceneSeqmentEx from ISceneSeqmentDetection");
    /* other is a further reference to the object behind ex, so it is dropped through ex; other
       itself is a void pointer without a vtable to call. */
    if (other) ex->lpVtbl->Release(ex);
    other = NULL;
    Expect(ex->lpVtbl->QueryInterface(ex, &kIID_ISceneSeqmentDetection, &other) == S_OK &&
               other == (void*)detection,
           "ISceneSeqmentDetection from ISceneSeqmentEx");
    if (other) detection->lpVtbl->Release(detection);
    other = NULL;
    /* COM's identity rule: asking any interface for IUnknown gives the same pointer, here the one
       the factory returned. */
    Expect(detection->lpVtbl->QueryInterface(detection, &kIID_IUnknown, &other) == S_OK &&
               other == (void*)scenes,
           "IUnknown from ISceneSeqmentDetection is the scene object");
    if (other) scenes->lpVtbl->Release(scenes);
    /* Creation and the two queries leave three references, the extra ones above having been
       released. AddRef through one interface makes 4, and Release through another brings it back
       to 3. */
    Expect(detection->lpVtbl->AddRef(detection) == 4 && scenes->lpVtbl->Release(scenes) == 3,
           "one reference count for the three interfaces");

    int32_t detector = -1;
    Expect(detection->lpVtbl->GetDetector(detection, &detector) == S_OK &&
               detector == DetectorHistogram,
           "the histogram detector is the default");
    Expect(detection->lpVtbl->SetDetector(detection, DetectorStructure) == S_OK,
           "SetDetector(structure)");
    Expect(detection->lpVtbl->SetSensitivity(detection, 101) == E_INVALIDARG,
           "a sensitivity above 100 is refused");
    Expect(detection->lpVtbl->SetSensitivity(detection, SensitivityDefault) == S_OK,
           "SetSensitivity");
    Expect(ex->lpVtbl->SetPictureMode(ex, PictureModeNone) == S_OK, "SetPictureMode(none)");
    Expect(scenes->lpVtbl->SetMediaSource(scenes, &source->iface) == S_OK, "SetMediaSource");
    Expect(scenes->lpVtbl->SetMinSceneLength(scenes, 200) == S_OK, "SetMinSceneLength");
    int32_t delay = 0;
    Expect(detection->lpVtbl->GetDecisionDelay(detection, &delay) == S_OK && delay > 0,
           "GetDecisionDelay");

    FrameLog log;
    memset(&log, 0, sizeof log);
    log.inOrder = 1;
    /* Set before Start, so that the very first frame is recorded. log sits on this stack frame
       and, like done, has to outlive the worker. */
    Expect(detection->lpVtbl->SetFrameCallback(detection, OnFrame, &log) == S_OK,
           "SetFrameCallback");
    Completion done;
    CompletionInit(&done);
    Expect(scenes->lpVtbl->SetCallback(scenes, OnScene, &done) == S_OK, "SetCallback");
    Expect(scenes->lpVtbl->Start(scenes) == S_OK, "Start");
    CompletionWait(&done);
    /* FrameLog has no lock of its own; the worker must have ended before the host reads it. */
    Expect(scenes->lpVtbl->Stop(scenes) == S_OK, "Stop waits for the worker");
    Expect(done.code == DoneFinished, "the run finishes");

    int32_t count = 0;
    Expect(scenes->lpVtbl->GetSceneCount(scenes, &count) == S_OK && count >= 1, "GetSceneCount");
    printf("structure detector (decisions up to %d frames late): %d scenes, %d frame records\n",
           delay, count, log.rows);
    for (int32_t i = 0; i < count; ++i) {
        SceneDetail detail;
        memset(&detail, 0, sizeof detail);
        detail.size = sizeof detail;
        Expect(ex->lpVtbl->GetSceneDetail(ex, i, &detail) == S_OK, "GetSceneDetail");
        printf("scene %d: frame %lld, %lld ms, begins with a %s", i, (long long)detail.firstFrame,
               (long long)detail.start, TransitionText(detail.transition));
        /* A negative first frame means the scene's transition has no span of frames to print. */
        if (detail.transitionFirstFrame >= 0) {
            printf(" over frames %lld to %lld (%lld to %lld ms)",
                   (long long)detail.transitionFirstFrame, (long long)detail.transitionLastFrame,
                   (long long)detail.transitionStartMs, (long long)detail.transitionEndMs);
        }
        printf("\n");
    }
    Expect(log.rows == kFrames && log.inOrder, "one frame record per frame, in order");
    /* The scene at the start of the range counts as well, so the two numbers match without adding
       one. */
    Expect(log.sceneBegins == count, "the records' scene decisions are the scenes");
    ex->lpVtbl->Release(ex);
    detection->lpVtbl->Release(detection);
    Expect(scenes->lpVtbl->Release(scenes) == 0, "Release frees the scene object");
    CompletionDestroy(&done);
}

static void TakeThumbnail(const Library* lib, HostSource* source) {
    IRylThumbnailExtractor* extractor = NULL;
    Expect(lib->createExtractor(&extractor) == S_OK && extractor,
           "CreateRylThumbExtractorInstance");
    if (!extractor) return;
    void* again = NULL;
    Expect(
        extractor->lpVtbl->QueryInterface(extractor, &kIID_IRylThumbnailExtractor, &again) == S_OK,
        "QueryInterface(IRylThumbnailExtractor)");
    if (again) extractor->lpVtbl->Release(extractor);

    /* ModeAtTime goes with the SetTime call below. 500 ms lies well inside the bright shot, which
       runs from 400 to 800 ms. */
    Expect(extractor->lpVtbl->SetMediaSource(extractor, &source->iface, ModeAtTime) == S_OK,
           "extractor SetMediaSource");
    Expect(extractor->lpVtbl->SetTime(extractor, 500) == S_OK, "SetTime");
    IThumbnail* thumb = NULL;
    Expect(extractor->lpVtbl->GetThumbnail(extractor, &thumb) == S_OK && thumb, "GetThumbnail");
    if (thumb) {
        void* same = NULL;
        Expect(
            thumb->lpVtbl->QueryInterface(thumb, &kIID_IThumbnail, &same) == S_OK && same == thumb,
            "QueryInterface(IThumbnail)");
        if (same) thumb->lpVtbl->Release(thumb);
        int32_t width = 0, height = 0;
        Expect(thumb->lpVtbl->GetSize(thumb, &width, &height) == S_OK, "GetSize");
        /* GetBitmap fills in pointers that are not freed here; they are read only while thumb is
           held. */
        const BITMAPINFOHEADER* header = NULL;
        void* bits = NULL;
        Expect(thumb->lpVtbl->GetBitmap(thumb, &header, &bits) == S_OK && header && bits,
               "GetBitmap");
        /* A 32-bit row needs no padding, so the offset is plain arithmetic: (24 * 64 + 32) * 4 =
           6272 bytes. The channels lie in the order blue, green, red. */
        if (header && bits) {
            /* Bottom-up 32-bit rows: the middle pixel of the bright shot. */
            const uint8_t* p = (const uint8_t*)bits +
                               ((size_t)(height / 2) * (size_t)width + (size_t)(width / 2)) * 4;
            printf("thumbnail at 500 ms: %dx%d, %d bits, middle pixel B%u G%u R%u\n", width, height,
                   header->biBitCount, p[0], p[1], p[2]);
            /* The extractor keeps the frame's 64 x 48, unlike the 800 x 600 canvas of the scene
               pictures. A positive biHeight means bottom-up rows. */
            Expect(width == kWidth && height == kHeight && header->biWidth == kWidth &&
                       header->biHeight == kHeight && header->biBitCount == 32,
                   "the thumbnail has the frame's size and 32 bits");
            /* Luma of 200 to 207 stays above 180 after conversion to RGB, and neutral chroma makes
               the three channels equal. */
            Expect(p[0] > 180 && p[0] == p[1] && p[1] == p[2],
                   "the frame at 500 ms is bright grey");
        }
        Expect(thumb->lpVtbl->Release(thumb) >= 1, "the extractor keeps its own reference");
    }
    Expect(extractor->lpVtbl->Release(extractor) == 0, "Release frees the extractor");
}

int main(int argc, char** argv) {
    Library lib;
    if (!LoadRylLibrary(&lib, argc > 1 ? argv[1] : NULL)) return 1;

    /* On the heap because the planes alone take 30 * 4608 = 138240 bytes. */
    HostSource* source = malloc(sizeof *source);
    if (!source) return 1;
    MakeSource(source);

    /* All four steps share the one source, and its read position is not reset between them: each
       finds it where the one before left it. */
    DetectScenes(&lib, source);
    DetectIntoMemory(&lib, source);
    DetectStructure(&lib, source);
    TakeThumbnail(&lib, source);

    /* Each step has released its library objects by now, so only main's reference to the source
       remains and none to the info. This has to be read before the free below. */
    Expect(atomic_load(&source->refs) == 1 && atomic_load(&source->info.refs) == 0,
           "the library gave back every reference to the source");
    free(source);
    UnloadRylLibrary(&lib);
    if (failures) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("ok\n");
    return 0;
}
