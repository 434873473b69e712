#include "platform/media/gstdevice.h"

#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/rtl/scope_guard.h"
#include "platform/vcl/threads.h"

namespace media {

namespace {

// Long enough for a slow decoder to preroll; a file that takes longer counts as unreadable.
constexpr GstClockTime kStateTimeout = 10 * GST_SECOND;
constexpr GstClockTime kStateStep = 20 * GST_MSECOND;

void InitGstreamer() {
    static const bool ok = [] {
        GError* error = nullptr;
        bool done = gst_init_check(nullptr, nullptr, &error);
        if (error) g_error_free(error);
        return done;
    }();
    if (!ok) throw EMCIDeviceError(SCannotOpen);
}

bool FakeSinksOnly() {
    const char* v = std::getenv("QZ_MEDIA_SINK");
    return v && std::strcmp(v, "fake") == 0;
}

GstElement* FakeSink() {
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    // Played in real time, as a sound card would take it.
    if (sink) g_object_set(sink, "sync", TRUE, nullptr);
    return sink;
}

// The machine's sound output when one opens, else a fake sink: a machine without a sound
// device still plays (silently) and reaches the end.
GstElement* AudioSink() {
    if (!FakeSinksOnly()) {
        if (GstElement* sink = gst_element_factory_make("autoaudiosink", nullptr)) {
            if (gst_element_set_state(sink, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE) {
                gst_element_set_state(sink, GST_STATE_NULL);
                return sink;
            }
            gst_element_set_state(sink, GST_STATE_NULL);
            gst_object_unref(sink);
        }
    }
    return FakeSink();
}

uint32_t ToMs(gint64 t) { return uint32_t(std::clamp<gint64>(t / GST_MSECOND, 0, UINT32_MAX)); }

// Runs the file through a silent pipeline as fast as it decodes until its duration is known
// (or its end tells it); 0 when neither comes within a few seconds.
uint32_t ProbeLength(const gchar* uri) {
    GstElement* probe = gst_element_factory_make("playbin", nullptr);
    if (!probe) return 0;
    rtl::ScopeGuard drop([&] {
        gst_element_set_state(probe, GST_STATE_NULL);
        gst_object_unref(probe);
    });
    GstElement* audio = gst_element_factory_make("fakesink", nullptr);
    GstElement* video = gst_element_factory_make("fakesink", nullptr);
    if (audio) g_object_set(audio, "sync", FALSE, nullptr);
    if (video) g_object_set(video, "sync", FALSE, nullptr);
    g_object_set(probe, "uri", uri, "audio-sink", audio, "video-sink", video, nullptr);
    if (gst_element_set_state(probe, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) return 0;
    GstBus* bus = gst_element_get_bus(probe);
    rtl::ScopeGuard dropBus([&] { gst_object_unref(bus); });
    for (int i = 0; i < 300; ++i) {
        gint64 t = 0;
        if (gst_element_query_duration(probe, GST_FORMAT_TIME, &t) && t > 0) return ToMs(t);
        GstMessage* m = gst_bus_timed_pop_filtered(bus, 10 * GST_MSECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        if (!m) continue;
        bool end = GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS;
        gst_message_unref(m);
        if (end && gst_element_query_position(probe, GST_FORMAT_TIME, &t) && t > 0) return ToMs(t);
        return 0;
    }
    return 0;
}

// What the streaming threads report, handed to the UI thread.
struct TEndState {
    std::mutex Lock;
    std::function<void(bool)> OnEnd;  // argument: ended with an error
    std::atomic<bool> AtEnd{false};
    std::atomic<bool> Failed{false};  // an element reported an error
    std::atomic<TMPModes> Mode{TMPModes::mpStopped};
};

class TGstDevice : public TMCIDevice {
public:
    explicit TGstDevice(const std::string& fileName) : FEnd(std::make_shared<TEndState>()) {
        InitGstreamer();
        GError* error = nullptr;
        gchar* uri = gst_filename_to_uri(fileName.c_str(), &error);
        if (error) g_error_free(error);
        if (!uri) throw EMCIDeviceError(SCannotOpen);
        rtl::ScopeGuard freeUri([&] { g_free(uri); });
        FPipeline = gst_element_factory_make("playbin", nullptr);
        if (!FPipeline) throw EMCIDeviceError(SCannotOpen);
        g_object_set(FPipeline, "uri", uri, "audio-sink", AudioSink(), "video-sink", FakeSink(), nullptr);
        GstBus* bus = gst_element_get_bus(FPipeline);
        gst_bus_set_sync_handler(bus, &TGstDevice::BusMessage, this, nullptr);
        gst_object_unref(bus);
        rtl::ScopeGuard failed([&] { Release(); });
        if (!WaitFor(GST_STATE_PAUSED)) throw EMCIDeviceError(SCannotOpen);
        // Some parsers (MPEG audio) tell the duration only once they have seen a few frames.
        if (Length() == 0) FLengthMs = ProbeLength(uri);
        ReadVideoSize();
        failed.Dismiss();
    }
    ~TGstDevice() override { Release(); }

    uint32_t Length() override {
        if (FLengthMs == 0) {
            gint64 duration = 0;
            if (gst_element_query_duration(FPipeline, GST_FORMAT_TIME, &duration) && duration > 0)
                FLengthMs = ToMs(duration);
        }
        return FLengthMs;
    }
    uint32_t TrackLength(int) override { return Length(); }
    uint32_t Position() override {
        if (FEnd->AtEnd) return Length();
        gint64 pos = 0;
        if (!gst_element_query_position(FPipeline, GST_FORMAT_TIME, &pos) || pos < 0) return 0;
        uint32_t ms = ToMs(pos);
        return Length() ? std::min(ms, Length()) : ms;
    }
    void SetPosition(uint32_t value) override {
        if (Length()) value = std::min(value, Length());
        FEnd->AtEnd = false;
        if (!gst_element_seek_simple(FPipeline, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                     gint64(value) * GST_MSECOND))
            throw EMCIDeviceError("The specified parameter is out of range for the specified command.");
        gst_element_get_state(FPipeline, nullptr, nullptr, kStateTimeout);
    }
    void Play() override {
        // Played to its end, it starts again from the start.
        if (FEnd->AtEnd) SetPosition(0);
        if (gst_element_set_state(FPipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
            throw EMCIDeviceError(SCannotOpen);
        FEnd->Mode = TMPModes::mpPlaying;
    }
    void Pause() override {
        SetPaused();
        FEnd->Mode = TMPModes::mpPaused;
    }
    void Stop() override {
        SetPaused();
        FEnd->Mode = TMPModes::mpStopped;
    }
    TMPModes Mode() override { return FEnd->Mode; }
    vcl::TRect DisplayRect() override { return {0, 0, FVideoWidth, FVideoHeight}; }
    uint32_t Status(uint32_t) override {
        throw EMCIDeviceError("The specified parameter is out of range for the specified command.");
    }
    void SetOnEnd(std::function<void(bool)> onEnd) override {
        std::lock_guard<std::mutex> lock(FEnd->Lock);
        FEnd->OnEnd = std::move(onEnd);
    }

private:
    // An error from a streaming thread does not end a state change by itself: it is watched
    // for while waiting.
    bool WaitFor(GstState state) {
        if (gst_element_set_state(FPipeline, state) == GST_STATE_CHANGE_FAILURE) return false;
        for (GstClockTime waited = 0; waited < kStateTimeout && !FEnd->Failed; waited += kStateStep) {
            GstState now = GST_STATE_NULL;
            GstStateChangeReturn r = gst_element_get_state(FPipeline, &now, nullptr, kStateStep);
            if (r == GST_STATE_CHANGE_FAILURE) return false;
            if (r == GST_STATE_CHANGE_SUCCESS || r == GST_STATE_CHANGE_NO_PREROLL) return now == state && !FEnd->Failed;
        }
        return false;
    }

    void SetPaused() {
        if (gst_element_set_state(FPipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) throw EMCIDeviceError(SCannotOpen);
        gst_element_get_state(FPipeline, nullptr, nullptr, kStateTimeout);
    }

    void ReadVideoSize() {
        GstPad* pad = nullptr;
        g_signal_emit_by_name(FPipeline, "get-video-pad", 0, &pad);
        if (!pad) return;
        if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
            if (gst_caps_get_size(caps) > 0) {
                const GstStructure* s = gst_caps_get_structure(caps, 0);
                int w = 0, h = 0;
                if (gst_structure_get_int(s, "width", &w) && gst_structure_get_int(s, "height", &h) && w > 0 && h > 0) {
                    FVideoWidth = w;
                    FVideoHeight = h;
                }
            }
            gst_caps_unref(caps);
        }
        gst_object_unref(pad);
    }

    void Release() {
        if (!FPipeline) return;
        gst_element_set_state(FPipeline, GST_STATE_NULL);
        GstBus* bus = gst_element_get_bus(FPipeline);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(FPipeline);
        FPipeline = nullptr;
    }

    // On a streaming thread: the end of the stream or an error goes to the UI thread's queue;
    // the device may be gone by the time it runs there.
    static GstBusSyncReply BusMessage(GstBus*, GstMessage* message, gpointer data) {
        auto* self = static_cast<TGstDevice*>(data);
        GstMessageType type = GST_MESSAGE_TYPE(message);
        // The pipeline's end of stream comes once all its sinks ended; errors come from the
        // element that failed.
        bool ended = type == GST_MESSAGE_EOS && GST_MESSAGE_SRC(message) == GST_OBJECT(self->FPipeline);
        if (ended || type == GST_MESSAGE_ERROR) {
            bool failed = type == GST_MESSAGE_ERROR;
            if (failed) self->FEnd->Failed = true;
            std::weak_ptr<TEndState> weak = self->FEnd;
            vcl::Application().Queue([weak, failed] {
                std::shared_ptr<TEndState> end = weak.lock();
                if (!end) return;
                end->AtEnd = true;
                end->Mode = TMPModes::mpStopped;
                std::function<void(bool)> notify;
                {
                    std::lock_guard<std::mutex> lock(end->Lock);
                    notify = end->OnEnd;
                }
                if (notify) notify(failed);
            });
        }
        return GST_BUS_DROP;
    }

    std::shared_ptr<TEndState> FEnd;
    GstElement* FPipeline = nullptr;
    uint32_t FLengthMs = 0;
    int FVideoWidth = 0, FVideoHeight = 0;
};

}  // namespace

std::unique_ptr<TMCIDevice> OpenGstDevice(const std::string& fileName) {
    if (!rtl::FileExists(fileName)) throw EMCIDeviceError(SCannotOpen);
    return std::make_unique<TGstDevice>(fileName);
}

}  // namespace media
