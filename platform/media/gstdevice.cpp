#include "platform/media/gstdevice.h"

#include <gst/gst.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/media/mpegps.h"
#include "platform/media/riff.h"
#include "platform/rtl/scope_guard.h"
#include "platform/rtl/threads.h"

namespace media {

namespace {

// Long enough for a slow decoder to preroll; a file that takes longer counts as unreadable.
constexpr GstClockTime kStateTimeout = 10 * GST_SECOND;
constexpr GstClockTime kStateStep = 20 * GST_MSECOND;
// Pictures beyond this are not a video a viewer shows, whatever the stream claims.
constexpr int kMaxVideoSide = 16384;
constexpr const char* SOutOfRange = "The specified parameter is out of range for the specified command.";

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

// Stops a pipeline and lets it go. Its streaming threads must stop first, which a parser stuck
// in a loop never does: after the state timeout the pipeline is left to them, not waited for.
void Dispose(GstElement* pipeline) {
    struct Done {
        std::mutex Lock;
        std::condition_variable Changed;
        bool Stopped = false;
    };
    auto done = std::make_shared<Done>();
    std::thread([pipeline, done] {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        std::lock_guard<std::mutex> lock(done->Lock);
        done->Stopped = true;
        done->Changed.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(done->Lock);
    done->Changed.wait_for(lock, std::chrono::nanoseconds(kStateTimeout), [&] { return done->Stopped; });
}

// Runs the file through a silent pipeline as fast as it decodes until its duration is known
// (or its end tells it); 0 when neither comes within a few seconds.
uint32_t ProbeLength(const gchar* uri) {
    GstElement* probe = gst_element_factory_make("playbin", nullptr);
    if (!probe) return 0;
    rtl::ScopeGuard drop([&] { Dispose(probe); });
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

// A decoded picture kept mapped for as long as someone shows it.
struct TGstFrame : TVideoFrame {
    TGstFrame(GstBuffer* buffer, const GstMapInfo& map) : Buffer(gst_buffer_ref(buffer)), Map(map) {}
    ~TGstFrame() {
        gst_buffer_unmap(Buffer, &Map);
        gst_buffer_unref(Buffer);
    }
    TGstFrame(const TGstFrame&) = delete;
    TGstFrame& operator=(const TGstFrame&) = delete;
    GstBuffer* Buffer;
    GstMapInfo Map;
};

// The picture of a sample the video sink took (BGRx, as its caps ask), its time counted from
// origin (ms of stream time); none when the caps or the buffer do not make a whole picture.
std::shared_ptr<const TVideoFrame> MakeFrame(GstSample* sample, int64_t origin) {
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!caps || !buffer || gst_caps_get_size(caps) == 0) return nullptr;
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    int w = 0, h = 0;
    if (!gst_structure_get_int(s, "width", &w) || !gst_structure_get_int(s, "height", &h)) return nullptr;
    if (w <= 0 || h <= 0 || w > kMaxVideoSide || h > kMaxVideoSide) return nullptr;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return nullptr;
    auto frame = std::make_shared<TGstFrame>(buffer, map);
    // The sink takes no video meta, so rows come at the default stride of 4 bytes a pixel.
    const size_t stride = size_t(w) * 4;
    if (map.size < stride * size_t(h)) return nullptr;
    frame->Width = w;
    frame->Height = h;
    frame->Stride = int(stride);
    frame->Bits = map.data;
    if (GST_BUFFER_PTS_IS_VALID(buffer)) {
        const GstSegment* segment = gst_sample_get_segment(sample);
        guint64 t = segment && segment->format == GST_FORMAT_TIME
                        ? gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer))
                        : GST_BUFFER_PTS(buffer);
        if (t != GST_CLOCK_TIME_NONE) frame->TimeMs = std::max<int64_t>(0, int64_t(t / GST_MSECOND) - origin);
    }
    return frame;
}

// What the streaming threads report, handed to the UI thread.
struct TStreamState : std::enable_shared_from_this<TStreamState> {
    std::mutex Lock;
    std::function<void(bool)> OnEnd;  // argument: ended with an error
    std::shared_ptr<const TVideoFrame> Frame;  // the picture on show, under Lock
    // On the UI thread, when the stream played to its end, before anyone is told.
    std::function<void()> ReachedEnd;
    std::atomic<bool> AtEnd{false};
    std::atomic<bool> Failed{false};  // an element reported an error
    std::string Error;  // the first error's message, under Lock
    std::atomic<bool> RepaintQueued{false};
    std::atomic<TMPModes> Mode{TMPModes::mpStopped};
    // Where the device's time 0 is on the stream's own timeline (ms).
    std::atomic<int64_t> OriginMs{0};
    std::atomic<uint64_t> FramesTaken{0};
    // While a seek is tried that may find nothing to show, an end or an error it meets is
    // not reported.
    std::atomic<bool> Trying{false};

    // On a streaming thread: an element failed; its message is the first reason kept.
    void Failing(GstMessage* message) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        {
            std::lock_guard<std::mutex> lock(Lock);
            if (Error.empty()) Error = error && error->message && *error->message ? error->message : SCannotOpen;
        }
        if (error) g_error_free(error);
        Failed = true;
    }

    // On the UI thread: played to the end, or failed.
    void Ended(bool failed) {
        if (!failed && ReachedEnd) ReachedEnd();
        AtEnd = true;
        Mode = TMPModes::mpStopped;
        std::function<void(bool)> notify;
        {
            std::lock_guard<std::mutex> lock(Lock);
            notify = OnEnd;
        }
        if (notify) notify(failed);
    }

    // On a streaming thread: the video sink has a picture to show (prerolled or due now).
    void TakeSample(GstElement* sink, const char* action) {
        GstSample* sample = nullptr;
        g_signal_emit_by_name(sink, action, &sample);
        if (!sample) return;
        std::shared_ptr<const TVideoFrame> frame = MakeFrame(sample, OriginMs);
        gst_sample_unref(sample);
        if (!frame) return;
        {
            std::lock_guard<std::mutex> lock(Lock);
            Frame = std::move(frame);
        }
        ++FramesTaken;
        // A call on the UI thread's queue is what makes a window repaint; one at a time.
        if (!RepaintQueued.exchange(true)) {
            std::weak_ptr<TStreamState> weak = weak_from_this();
            vcl::Application().Queue([weak] {
                if (std::shared_ptr<TStreamState> state = weak.lock()) state->RepaintQueued = false;
            });
        }
    }
    static GstFlowReturn NewSample(GstElement* sink, gpointer self) {
        static_cast<TStreamState*>(self)->TakeSample(sink, "pull-sample");
        return GST_FLOW_OK;
    }
    static GstFlowReturn NewPreroll(GstElement* sink, gpointer self) {
        static_cast<TStreamState*>(self)->TakeSample(sink, "pull-preroll");
        return GST_FLOW_OK;
    }
};

// The video goes to an app sink that keeps the latest picture for the display, at the
// stream's clock; the pipeline converts whatever the decoder gives to 32-bit BGRx.
GstElement* VideoSink(TStreamState* state) {
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (!sink) return FakeSink();
    GstCaps* caps = gst_caps_from_string("video/x-raw,format=BGRx");
    g_object_set(sink, "caps", caps, "sync", TRUE, "emit-signals", TRUE, "max-buffers", 1u, "drop", TRUE, nullptr);
    gst_caps_unref(caps);
    g_signal_connect(sink, "new-sample", G_CALLBACK(&TStreamState::NewSample), state);
    g_signal_connect(sink, "new-preroll", G_CALLBACK(&TStreamState::NewPreroll), state);
    return sink;
}

// MIDI through GStreamer's parser and its software synthesiser with the given sound font;
// null when an element is missing or they do not link.
GstElement* MidiPipeline(const std::string& fileName, const std::string& soundFont) {
    GstElement* pipeline = gst_pipeline_new(nullptr);
    if (!pipeline) return nullptr;
    GstElement* chain[] = {gst_element_factory_make("filesrc", nullptr),      gst_element_factory_make("midiparse", nullptr),
                           gst_element_factory_make("fluiddec", nullptr),     gst_element_factory_make("audioconvert", nullptr),
                           gst_element_factory_make("audioresample", nullptr), AudioSink()};
    bool complete = true;
    for (GstElement* e : chain) {
        if (e) gst_bin_add(GST_BIN(pipeline), e);
        else complete = false;
    }
    if (complete) {
        g_object_set(chain[0], "location", fileName.c_str(), nullptr);
        g_object_set(chain[2], "soundfont", soundFont.c_str(), nullptr);
        for (size_t i = 0; complete && i + 1 < std::size(chain); ++i) complete = gst_element_link(chain[i], chain[i + 1]);
    }
    if (complete) return pipeline;
    gst_object_unref(pipeline);
    return nullptr;
}

class TGstDevice : public TMCIDevice {
public:
    // An empty sound font: any file playbin reads; else a MIDI file played with that font.
    // A file that does not open leaves the decoder's reason in why, where it gave one.
    TGstDevice(const std::string& fileName, const std::string& soundFont, std::string* why)
        : FState(std::make_shared<TStreamState>()) {
        InitGstreamer();
        GError* error = nullptr;
        gchar* uri = gst_filename_to_uri(fileName.c_str(), &error);
        if (error) g_error_free(error);
        if (!uri) throw EMCIDeviceError(SCannotOpen);
        rtl::ScopeGuard freeUri([&] { g_free(uri); });
        if (soundFont.empty()) {
            FPipeline = gst_element_factory_make("playbin", nullptr);
            if (!FPipeline) throw EMCIDeviceError(SCannotOpen);
            FVideoSink = VideoSink(FState.get());
            g_object_set(FPipeline, "uri", uri, "audio-sink", AudioSink(), "video-sink", FVideoSink, nullptr);
        } else {
            FPipeline = MidiPipeline(fileName, soundFont);
            if (!FPipeline) throw EMCIDeviceError(SCannotOpen);
        }
        GstBus* bus = gst_element_get_bus(FPipeline);
        gst_bus_set_sync_handler(bus, &TGstDevice::BusMessage, this, nullptr);
        gst_object_unref(bus);
        rtl::ScopeGuard failed([&] { Release(); });
        if (!WaitFor(GST_STATE_PAUSED)) {
            if (why) *why = Problem();
            throw EMCIDeviceError(SCannotOpen);
        }
        if (soundFont.empty()) {
            // An MPEG program stream's demuxer starts at its first clock reference and guesses
            // the length from the bit rate: the stream's own time stamps tell where its first
            // picture or sound is due (the device's 0) and where its last one ends.
            if (std::optional<TProgramStreamSpan> span = ReadProgramStreamSpan(fileName)) {
                FProgramStream = true;
                FSeekFromStart = !span->RepeatsSequenceHeader;
                FState->OriginMs = span->StartMs();
                FLengthMs = uint32_t(std::clamp<int64_t>(span->LengthMs(), 1, UINT32_MAX));
            }
            // Some parsers (MPEG audio) tell the duration only once they have seen a few frames.
            if (Length() == 0) FLengthMs = ProbeLength(uri);
            ReadVideoSize();
        }
        // The demuxer prerolls the picture at its first clock reference, not the first one.
        if (FProgramStream) Seek(0);
        // where the stream starts (not always at 0)
        FShownMs = Position();
        if (!FProgramStream) FStepFrom = FShownMs;
        // A demuxer's duration can be an estimate: where the stream really ends is known once it did.
        FState->ReachedEnd = [this] {
            gint64 pos = 0;
            if (gst_element_query_position(FPipeline, GST_FORMAT_TIME, &pos) && pos > 0)
                FLengthMs = std::max(FLengthMs, ToMs(pos - FState->OriginMs * GST_MSECOND));
        };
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
        if (FState->AtEnd) return Length();
        if (FHostClock) {
            int64_t ms = int64_t(FPlayFrom) + (vcl::GetTickCount() - FPlayTick);
            return uint32_t(std::clamp<int64_t>(ms, 0, Length() ? Length() : UINT32_MAX));
        }
        gint64 pos = 0;
        if (!gst_element_query_position(FPipeline, GST_FORMAT_TIME, &pos) || pos < 0) return 0;
        uint32_t ms = ToMs(pos - FState->OriginMs * GST_MSECOND);
        return Length() ? std::min(ms, Length()) : ms;
    }
    void SetPosition(uint32_t value) override {
        // At the end it shows the last picture: the stream is put just before its end.
        const bool toEnd = Length() && value >= Length();
        if (toEnd) value = Length();
        if (!Seek(toEnd ? value - 1 : value)) throw EMCIDeviceError(SOutOfRange);
        FState->AtEnd = toEnd;
        if (FHostClock) StartHostClock(value);
    }
    void Play() override {
        if (FState->Mode == TMPModes::mpPlaying && !FState->AtEnd) return;
        // With the host's own clock in force, that clock drives the play: the pipeline stays
        // paused and shows the picture due on it, so that a moment looks the same on any machine.
        const bool hostClock = vcl::ManualClock() != nullptr;
        if (hostClock) PausePipeline();
        // Played to its end, it starts again from the start.
        if (FState->AtEnd) SetPosition(0);
        if (hostClock) StartHostClock(Position());
        else if (gst_element_set_state(FPipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
            throw EMCIDeviceError(SCannotOpen);
        FState->Mode = TMPModes::mpPlaying;
    }
    void Pause() override {
        Halt();
        FState->Mode = TMPModes::mpPaused;
    }
    void Stop() override {
        Halt();
        FState->Mode = TMPModes::mpStopped;
    }
    TMPModes Mode() override { return FState->Mode; }
    vcl::TRect DisplayRect() override { return {0, 0, FVideoWidth, FVideoHeight}; }
    uint32_t Status(uint32_t) override { throw EMCIDeviceError(SOutOfRange); }
    void SetOnEnd(std::function<void(bool)> onEnd) override {
        std::lock_guard<std::mutex> lock(FState->Lock);
        FState->OnEnd = std::move(onEnd);
    }
    std::shared_ptr<const TVideoFrame> Frame() override {
        if (FHostClock) ShowHostTime();
        std::lock_guard<std::mutex> lock(FState->Lock);
        return FState->Frame;
    }
    // The decoder's message once an element failed.
    std::string Problem() override {
        if (!FState->Failed) return {};
        std::lock_guard<std::mutex> lock(FState->Lock);
        return FState->Error;
    }

private:
    // An error from a streaming thread does not end a state change by itself: it is watched
    // for while waiting.
    bool WaitFor(GstState state) {
        if (gst_element_set_state(FPipeline, state) == GST_STATE_CHANGE_FAILURE) return false;
        for (GstClockTime waited = 0; waited < kStateTimeout && !FState->Failed; waited += kStateStep) {
            GstState now = GST_STATE_NULL;
            GstStateChangeReturn r = gst_element_get_state(FPipeline, &now, nullptr, kStateStep);
            if (r == GST_STATE_CHANGE_FAILURE) return false;
            if (r == GST_STATE_CHANGE_SUCCESS || r == GST_STATE_CHANGE_NO_PREROLL) return now == state && !FState->Failed;
        }
        return false;
    }

    // Moves to the position and waits until the picture there is prerolled; false when the
    // stream cannot go there.
    bool Seek(uint32_t ms) {
        FShownMs = ms;
        FStepFrom = ms;
        if (FProgramStream && FVideoWidth > 0) return SeekProgramStream(ms);
        return SeekPipeline(int64_t(ms) + FState->OriginMs);
    }
    // To that moment of the stream's own timeline (ms).
    bool SeekPipeline(int64_t at) {
        if (!gst_element_seek_simple(FPipeline, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                     std::max<int64_t>(0, at) * GST_MSECOND))
            return false;
        gst_element_get_state(FPipeline, nullptr, nullptr, kStateTimeout);
        return true;
    }
    // The program stream's demuxer finds a moment by the clock references, which run ahead of
    // the pictures by the multiplexer's delay, so it may land well past it; and after a jump
    // a decoder that met the stream's only sequence header at its start shows nothing. So the
    // picture a seek brought is checked: too late, the seek is tried earlier; nothing, the
    // stream is taken from its start (for good); then it is played on to the picture due.
    bool SeekProgramStream(uint32_t ms) {
        if (ms >= FPicturesEnd) ms = FLastPictureAt;
        GstState state = GST_STATE_NULL;
        gst_element_get_state(FPipeline, &state, nullptr, 0);
        const bool wasPlaying = state == GST_STATE_PLAYING;
        if (wasPlaying) PausePipeline();
        rtl::ScopeGuard tried([&] { FState->Trying = false; });
        std::optional<int64_t> shown;
        int64_t from = ms == 0 ? 0 : int64_t(ms) + FState->OriginMs;
        for (int attempt = 0; attempt < 3 && !FSeekFromStart; ++attempt) {
            shown = TrySeek(from);
            if (shown && (*shown <= int64_t(ms) || from == 0)) break;
            if (from == 0) break;
            from = std::max<int64_t>(0, from - (shown ? *shown - int64_t(ms) : 0) - 1000);
            shown.reset();
        }
        // (A second time when late news of a try failed the first.)
        for (int attempt = 0; attempt < 2 && !shown; ++attempt) shown = TrySeek(from = 0);
        if (!shown) return false;
        FStepFrom = from - FState->OriginMs;
        if (*shown < int64_t(ms) && !StepTo(ms)) {
            // The decoder gave no picture up to there (GStreamer's loses the last pictures of
            // some streams): the last one it gives stays from there on.
            for (int64_t back = 40; back <= 1280 && TrySeek(from); back *= 2) {
                FStepFrom = from - FState->OriginMs;
                const int64_t before = int64_t(ms) - back;
                if (before <= *shown || StepTo(uint32_t(before))) {
                    FPicturesEnd = ms;
                    FLastPictureAt = uint32_t(std::max(before, *shown));
                    break;
                }
            }
        }
        FShownMs = ms;
        if (wasPlaying && gst_element_set_state(FPipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
            throw EMCIDeviceError(SCannotOpen);
        return true;
    }
    // Seeks to that moment of the stream's own timeline; the time of the picture it brought
    // (device time), none when it brought none.
    std::optional<int64_t> TrySeek(int64_t at) {
        const uint64_t before = FState->FramesTaken;
        FState->Trying = true;
        // Judged by the picture alone: what an earlier try reports may come late.
        if (SeekPipeline(at) && FState->FramesTaken != before) {
            std::lock_guard<std::mutex> lock(FState->Lock);
            if (FState->Frame && FState->Frame->TimeMs >= 0) return FState->Frame->TimeMs;
        }
        // Nothing to show: an error on the way may have failed the pipeline's state change,
        // which is made again; what comes late of that try is not reported either (Trying
        // stays until the seek is done).
        gst_element_set_state(FPipeline, GST_STATE_PAUSED);
        gst_element_get_state(FPipeline, nullptr, nullptr, kStateTimeout);
        return std::nullopt;
    }

    // Pausing or stopping: the pipeline pauses where it is; played on the host's clock, it
    // shows the picture of the moment it stopped at.
    void Halt() {
        if (FHostClock) {
            uint32_t at = Position();
            StopHostClock();
            Seek(at);
            return;
        }
        PausePipeline();
    }
    void PausePipeline() {
        if (gst_element_set_state(FPipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) throw EMCIDeviceError(SCannotOpen);
        gst_element_get_state(FPipeline, nullptr, nullptr, kStateTimeout);
    }

    void StartHostClock(uint32_t from) {
        FHostClock = true;
        FPlayFrom = from;
        FPlayTick = vcl::GetTickCount();
        if (!Length()) return;  // no end to wait for
        if (!FEndTimer) {
            FEndTimer = std::make_unique<vcl::TTimer>();
            FEndTimer->OnTimer = [this](rtl::TObject*) { HostClockEnded(); };
        }
        FEndTimer->SetInterval(std::max<uint32_t>(1, Length() - std::min(from, Length())));
        FEndTimer->SetEnabled(true);
    }
    void StopHostClock() {
        FHostClock = false;
        if (FEndTimer) FEndTimer->SetEnabled(false);
    }
    // The picture due on the host's clock; the last one stays at the end.
    void ShowHostTime() {
        uint32_t at = Position();
        if (Length() && at >= Length()) at = Length() - 1;
        if (at >= FPicturesEnd) at = FLastPictureAt;
        if (at == FShownMs) return;
        // Onwards a video steps from the picture on show: not every stream (an MPEG program
        // stream, say) can be sought to any moment.
        if (at > FShownMs && FVideoWidth > 0 && StepTo(at)) return;
        Seek(at);
    }
    // Moves on to that moment, paused, and waits for the picture there. A step runs on from
    // where the last seek or step put the stream, not from the picture it showed.
    bool StepTo(uint32_t ms) {
        const int64_t by = int64_t(ms) - FStepFrom;
        const uint64_t before = FState->FramesTaken;
        // Only the pictures step: a sound that ends first would hold the step up for ever.
        if (by > 0 && !gst_element_send_event(FVideoSink ? FVideoSink : FPipeline,
                                              gst_event_new_step(GST_FORMAT_TIME, guint64(by) * GST_MSECOND, 1.0, TRUE, FALSE)))
            return false;
        if (by > 0) gst_element_get_state(FPipeline, nullptr, nullptr, kStateTimeout);
        FStepFrom = FShownMs = ms;
        // The stream ended before: no picture came.
        return by <= 0 || FState->FramesTaken != before;
    }
    // On the UI thread, by the end timer: played to the end on the host's clock.
    void HostClockEnded() {
        ShowHostTime();
        StopHostClock();
        FState->Ended(false);
    }

    void ReadVideoSize() {
        GstPad* pad = nullptr;
        g_signal_emit_by_name(FPipeline, "get-video-pad", 0, &pad);
        if (!pad) return;
        if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
            if (gst_caps_get_size(caps) > 0) {
                const GstStructure* s = gst_caps_get_structure(caps, 0);
                int w = 0, h = 0;
                if (gst_structure_get_int(s, "width", &w) && gst_structure_get_int(s, "height", &h) && w > 0 && h > 0 &&
                    w <= kMaxVideoSide && h <= kMaxVideoSide) {
                    FVideoWidth = w;
                    FVideoHeight = h;
                }
            }
            gst_caps_unref(caps);
        }
        gst_object_unref(pad);
    }

    void Release() {
        FEndTimer.reset();
        if (!FPipeline) return;
        // Nothing the pipeline says while it stops may reach this device, which is going.
        GstBus* bus = gst_element_get_bus(FPipeline);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        Dispose(FPipeline);
        FPipeline = nullptr;
        FVideoSink = nullptr;
    }

    // On a streaming thread: the end of the stream or an error goes to the UI thread's queue;
    // the device may be gone by the time it runs there.
    static GstBusSyncReply BusMessage(GstBus*, GstMessage* message, gpointer data) {
        auto* self = static_cast<TGstDevice*>(data);
        GstMessageType type = GST_MESSAGE_TYPE(message);
        // The pipeline's end of stream comes once all its sinks ended; errors come from the
        // element that failed.
        bool ended = type == GST_MESSAGE_EOS && GST_MESSAGE_SRC(message) == GST_OBJECT(self->FPipeline);
        if ((ended || type == GST_MESSAGE_ERROR) && self->FState->Trying) return GST_BUS_DROP;
        if (ended || type == GST_MESSAGE_ERROR) {
            bool failed = type == GST_MESSAGE_ERROR;
            if (failed) self->FState->Failing(message);
            std::weak_ptr<TStreamState> weak = self->FState;
            vcl::Application().Queue([weak, failed] {
                if (std::shared_ptr<TStreamState> state = weak.lock()) state->Ended(failed);
            });
        }
        return GST_BUS_DROP;
    }

    std::shared_ptr<TStreamState> FState;
    GstElement* FPipeline = nullptr;
    GstElement* FVideoSink = nullptr;  // the pipeline's
    uint32_t FLengthMs = 0;
    int FVideoWidth = 0, FVideoHeight = 0;
    // Playing on the host's clock: from where, since when on that clock.
    bool FHostClock = false;
    uint32_t FPlayFrom = 0;
    int64_t FPlayTick = 0;
    uint32_t FShownMs = 0;  // where the pipeline was last put
    int64_t FStepFrom = 0;  // where a step starts from (before 0 where a seek put it there)
    // From FPicturesEnd on the decoder gives no picture: the one due at FLastPictureAt stays.
    uint32_t FPicturesEnd = UINT32_MAX, FLastPictureAt = 0;
    bool FProgramStream = false;  // an MPEG program stream, timed by its own stamps
    // Seeks in it show nothing (its video has its sequence header at its start only): it is
    // played on from its start.
    bool FSeekFromStart = false;
    std::unique_ptr<vcl::TTimer> FEndTimer;
};

// A MIDI file found but not playable here: it says why.
class TUnplayableDevice : public TMCIDevice {
public:
    explicit TUnplayableDevice(std::string why) : FWhy(std::move(why)) {}
    uint32_t Length() override { return 0; }
    uint32_t TrackLength(int) override { return 0; }
    uint32_t Position() override { return 0; }
    void SetPosition(uint32_t) override {}
    void Play() override {}
    void Pause() override {}
    void Stop() override {}
    TMPModes Mode() override { return TMPModes::mpNotReady; }
    vcl::TRect DisplayRect() override { return {}; }
    uint32_t Status(uint32_t) override { throw EMCIDeviceError(SOutOfRange); }
    std::string Problem() override { return FWhy; }

private:
    std::string FWhy;
};

}  // namespace

std::string FindSoundFont() {
    namespace fs = std::filesystem;
    // The folders the synthesiser itself looks in, under each system data folder.
    const char* env = std::getenv("XDG_DATA_DIRS");
    std::string dirs = env && *env ? env : "/usr/local/share/:/usr/share/";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string base = dirs.substr(start, end - start);
        start = end + 1;
        if (base.empty()) continue;
        for (const char* sub : {"sounds/sf2", "sounds/sf3", "soundfonts"}) {
            std::error_code ec;
            std::vector<std::string> fonts;
            for (const auto& entry : fs::directory_iterator(fs::path(base) / sub, ec)) {
                const std::string ext = rtl::LowerCase(entry.path().extension().string());
                std::error_code ec2;
                if ((ext == ".sf2" || ext == ".sf3") && fs::is_regular_file(entry.path(), ec2) &&
                    ::access(entry.path().c_str(), R_OK) == 0)
                    fonts.push_back(entry.path().string());
            }
            // The system's chosen General MIDI font first, else the first by name.
            std::sort(fonts.begin(), fonts.end(), [](const std::string& a, const std::string& b) {
                bool da = rtl::ExtractFileName(a).rfind("default-GM.", 0) == 0;
                bool db = rtl::ExtractFileName(b).rfind("default-GM.", 0) == 0;
                return da != db ? da : a < b;
            });
            if (!fonts.empty()) return fonts.front();
        }
    }
    return {};
}

std::unique_ptr<TMCIDevice> OpenGstDevice(const std::string& fileName, std::string* why) {
    if (!rtl::FileExists(fileName)) throw EMCIDeviceError(SCannotOpen);
    return std::make_unique<TGstDevice>(fileName, std::string(), why);
}

std::unique_ptr<TMCIDevice> OpenMidiDevice(const std::string& fileName) {
    if (!rtl::FileExists(fileName)) throw EMCIDeviceError(SCannotOpen);
    // GStreamer's MIDI parser believes the lengths it reads (a track said to be longer than
    // the file crashes it or spins it for ever): it sees only files whose chunks fit.
    try {
        rtl::TFileStream f(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        CheckMidiChunks(f);
    } catch (const rtl::Exception&) {
        throw EMCIDeviceError(SCannotOpen);
    }
    InitGstreamer();
    for (const char* element : {"midiparse", "fluiddec"}) {
        GstElementFactory* factory = gst_element_factory_find(element);
        if (!factory) return std::make_unique<TUnplayableDevice>(SNoMidiSynthesizer);
        gst_object_unref(factory);
    }
    std::string font = FindSoundFont();
    if (font.empty()) return std::make_unique<TUnplayableDevice>(SNoSoundFont);
    return std::make_unique<TGstDevice>(fileName, font, nullptr);
}

}  // namespace media
