/*
 * Joins one PipeWire node as a video consumer and hands its pictures and cursor data to the
 * caller's handlers. connect() builds the loop, context and core, waits for the registry to
 * confirm the node, then creates and connects the stream. From then on dispatch() turns the loop,
 * and the callbacks run inside it: the negotiated format sets the picture size and requests
 * buffers, and each filled buffer goes through take() and back to the producer. Callbacks cannot
 * return errors, so they store the first one in Impl::failure, which dispatch() returns.
 */
#include "platform/pipewire/pipewire_stream.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "base/poll_timeout.h"

namespace vesk {
namespace {

// mutter sizes the cursor metadata for cursors of up to 384 × 384 pixels and
// drops it without a word from a stream that offers less room.
constexpr std::uint32_t cursorMetaSize(std::uint32_t side) {
  // Room for both headers and a bitmap of four bytes a pixel: a side of 384 needs 384 × 384 × 4 =
  // 589824 bytes besides the headers.
  return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + side * side * 4;
}

struct LoopDestroy {
  void operator()(pw_loop* loop) const { pw_loop_destroy(loop); }
};
struct ContextDestroy {
  void operator()(pw_context* context) const { pw_context_destroy(context); }
};
struct CoreDisconnect {
  void operator()(pw_core* core) const { pw_core_disconnect(core); }
};
struct StreamDestroy {
  void operator()(pw_stream* stream) const { pw_stream_destroy(stream); }
};
struct RegistryDestroy {
  void operator()(pw_registry* registry) const {
    // The registry is a client-side proxy and has no destroy call of its own.
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
  }
};

// The daemon answers a registry round trip at once; one that does not within
// this time is not answering.
constexpr auto kLookupTimeout = std::chrono::seconds(5);

void initOnce() {
  // pw_init is for the whole process, so streams made later, or on other threads, share this one
  // call.
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// EnumFormat: raw video, BGRx or BGRA, any size, frames when they change,
// at most maxFps a second.
const spa_pod* formatParam(spa_pod_builder* b, int maxFps) {
  // The returned pod lies in the builder's storage, which must outlive its use.
  spa_pod_frame object, choice;
  spa_pod_builder_push_object(b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  spa_pod_builder_prop(b, SPA_FORMAT_mediaType, 0);
  spa_pod_builder_id(b, SPA_MEDIA_TYPE_video);
  spa_pod_builder_prop(b, SPA_FORMAT_mediaSubtype, 0);
  spa_pod_builder_id(b, SPA_MEDIA_SUBTYPE_raw);
  spa_pod_builder_prop(b, SPA_FORMAT_VIDEO_format, 0);
  spa_pod_builder_push_choice(b, &choice, SPA_CHOICE_Enum, 0);
  // The first value of a choice is the default and the alternatives follow, hence BGRx twice.
  spa_pod_builder_id(b, SPA_VIDEO_FORMAT_BGRx);
  spa_pod_builder_id(b, SPA_VIDEO_FORMAT_BGRx);
  spa_pod_builder_id(b, SPA_VIDEO_FORMAT_BGRA);
  spa_pod_builder_pop(b, &choice);
  spa_pod_builder_prop(b, SPA_FORMAT_VIDEO_size, 0);
  // A range lists its default, then its minimum and maximum.
  spa_pod_builder_push_choice(b, &choice, SPA_CHOICE_Range, 0);
  spa_pod_builder_rectangle(b, 1920, 1080);
  spa_pod_builder_rectangle(b, 1, 1);
  spa_pod_builder_rectangle(b, 16384, 16384);
  spa_pod_builder_pop(b, &choice);
  spa_pod_builder_prop(b, SPA_FORMAT_VIDEO_framerate, 0);
  // A rate of 0/1 stands for a variable one; the limit is set by maxFramerate below.
  spa_pod_builder_fraction(b, 0, 1);
  spa_pod_builder_prop(b, SPA_FORMAT_VIDEO_maxFramerate, 0);
  spa_pod_builder_push_choice(b, &choice, SPA_CHOICE_Range, 0);
  spa_pod_builder_fraction(b, std::uint32_t(maxFps), 1);
  spa_pod_builder_fraction(b, 1, 1);
  spa_pod_builder_fraction(b, std::uint32_t(maxFps), 1);
  spa_pod_builder_pop(b, &choice);
  return static_cast<const spa_pod*>(spa_pod_builder_pop(b, &object));
}

const spa_pod* metaParam(spa_pod_builder* b, std::uint32_t type, std::uint32_t size,
                         std::optional<std::pair<std::uint32_t, std::uint32_t>> range = {}) {
  spa_pod_frame object, choice;
  spa_pod_builder_push_object(b, &object, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta);
  spa_pod_builder_prop(b, SPA_PARAM_META_type, 0);
  spa_pod_builder_id(b, type);
  spa_pod_builder_prop(b, SPA_PARAM_META_size, 0);
  // With a range, size is the preferred value and the producer may settle on another within the
  // bounds; without one, the size is fixed.
  if (range) {
    spa_pod_builder_push_choice(b, &choice, SPA_CHOICE_Range, 0);
    spa_pod_builder_int(b, std::int32_t(size));
    spa_pod_builder_int(b, std::int32_t(range->first));
    spa_pod_builder_int(b, std::int32_t(range->second));
    spa_pod_builder_pop(b, &choice);
  } else {
    spa_pod_builder_int(b, std::int32_t(size));
  }
  return static_cast<const spa_pod*>(spa_pod_builder_pop(b, &object));
}

// Buffers in memory this process can map: memfd or plain memory, no DMA-BUF.
const spa_pod* buffersParam(spa_pod_builder* b) {
  spa_pod_frame object;
  spa_pod_builder_push_object(b, &object, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
  spa_pod_builder_prop(b, SPA_PARAM_BUFFERS_dataType, 0);
  // A mask with one bit for each accepted memory type.
  spa_pod_builder_int(b, (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr));
  return static_cast<const spa_pod*>(spa_pod_builder_pop(b, &object));
}

}  // namespace

// Everything the callbacks share. The listeners are registered with this object's address, so it
// must stay in place on the heap, and the hooks must be removed before it goes.
struct PipeWireStream::Impl {
  std::unique_ptr<pw_loop, LoopDestroy> loop;  // destroyed last
  std::unique_ptr<pw_context, ContextDestroy> context;
  std::unique_ptr<pw_core, CoreDisconnect> core;
  std::unique_ptr<pw_registry, RegistryDestroy> registry;
  std::unique_ptr<pw_stream, StreamDestroy> stream;
  spa_hook coreListener{};
  spa_hook registryListener{};
  spa_hook streamListener{};
  StreamHandlers handlers;
  std::uint32_t nodeID = 0;
  // The node's serial, as the registry announced it: what target.object
  // names. Ids are reused once objects go, serials never.
  std::optional<std::string> nodeSerial;
  // Removal events carry only an id; this says that the id was seen as a node.
  bool nodeSeen = false;
  // Set by lookUpNode(); onCoreDone compares answers with it.
  int syncSeq = -1;
  bool synced = false;
  bool streamed = false;      // reached the streaming state once
  bool reactivating = false;  // paused on purpose, streaming again soon
  int width = 0;              // negotiated
  int height = 0;
  std::optional<Error> failure;

  // connect() may return early, so each hook is removed only if its object was made. The loop is
  // left here, and destroyed afterwards with the members.
  ~Impl() {
    // The listeners, the stream and the registry go before the core and the
    // loop they live on.
    if (stream) spa_hook_remove(&streamListener);
    stream.reset();
    if (registry) spa_hook_remove(&registryListener);
    registry.reset();
    if (core) spa_hook_remove(&coreListener);
    core.reset();
    context.reset();
    if (loop) pw_loop_leave(loop.get());
  }

  void fail(std::string message) {
    // Later failures are often consequences of the first, so the first message is kept.
    if (!failure) failure = Error{std::move(message)};
  }

  static void onCoreDone(void* data, std::uint32_t id, int seq) {
    auto* self = static_cast<Impl*>(data);
    if (id == PW_ID_CORE && seq == self->syncSeq) self->synced = true;
  }

  static void onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                       const spa_dict* props) {
    auto* self = static_cast<Impl*>(data);
    // The registry announces objects of many kinds; only a node with the wanted id counts.
    if (id != self->nodeID || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0) return;
    self->nodeSeen = true;
    const char* serial = props ? spa_dict_lookup(props, PW_KEY_OBJECT_SERIAL) : nullptr;
    // Without a serial the field stays empty, and connect() falls back to the id.
    if (serial && *serial) self->nodeSerial = serial;
  }

  static void onGlobalRemove(void* data, std::uint32_t id) {
    auto* self = static_cast<Impl*>(data);
    if (id == self->nodeID && self->nodeSeen) {
      self->fail("The screen-cast stream ended: its PipeWire node is gone.");
    }
  }

  static void onCoreError(void* data, std::uint32_t id, int, int res, const char* message) {
    auto* self = static_cast<Impl*>(data);
    // Errors about other objects do not end the connection and are passed over here.
    if (id != PW_ID_CORE) return;
    self->fail(std::string("The connection to PipeWire was lost: ") +
               (message && *message ? message : std::strerror(-res)));
  }

  static void onStateChanged(void* data, pw_stream_state, pw_stream_state state,
                             const char* error) {
    auto* self = static_cast<Impl*>(data);
    // While connecting, a stream passes through unconnected and paused states too, so those count
    // as a loss only after it has streamed. A pause caused by reactivate() is excused until
    // streaming resumes.
    if (state == PW_STREAM_STATE_ERROR) {
      self->fail(std::string("The screen-cast stream failed: ") + (error ? error : "no reason"));
    } else if (state == PW_STREAM_STATE_STREAMING) {
      self->streamed = true;
      self->reactivating = false;
    } else if (self->streamed && !self->reactivating) {
      // Paused or unconnected after streaming: the link to the screen is gone
      // (the session manager that made it stopped, or the node went away),
      // and no picture would come again.
      self->fail(
          "The screen-cast stream lost its link to the screen (PipeWire's session "
          "manager may have stopped).");
    }
  }

  static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    auto* self = static_cast<Impl*>(data);
    // A null param means that the format was cleared; the last size is kept until a new one
    // arrives.
    if (id != SPA_PARAM_Format || !param) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) {
      return self->fail("The screen-cast stream offered a picture format this build cannot read.");
    }
    // take() reads rows by this size, so it is stored before buffers are agreed on.
    self->width = int(info.size.width);
    self->height = int(info.size.height);
    std::uint8_t storage[1024];
    spa_pod_builder b{};
    spa_pod_builder_init(&b, storage, sizeof storage);
    // The pods point into storage, so it has to live until the update call below returns. The
    // cursor entry prefers room for a side of 384 and accepts 1 to 1024.
    const spa_pod* params[] = {
        buffersParam(&b),
        metaParam(&b, SPA_META_Header, sizeof(spa_meta_header)),
        metaParam(&b, SPA_META_VideoCrop, sizeof(spa_meta_region)),
        metaParam(&b, SPA_META_Cursor, cursorMetaSize(384),
                  std::pair(cursorMetaSize(1), cursorMetaSize(1024))),
    };
    pw_stream_update_params(self->stream.get(), params, sizeof params / sizeof params[0]);
  }

  static void onProcess(void* data) {
    auto* self = static_cast<Impl*>(data);
    // Empties the queue. Each buffer goes back to the producer as soon as take() returns, so the
    // picture handler must copy what it wants to keep before returning.
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream.get())) {
      self->take(*buffer->buffer);
      pw_stream_queue_buffer(self->stream.get(), buffer);
    }
  }

  // Gathers what the buffer says about itself into a BufferMeta, lets readBuffer() decide what it
  // holds, then calls the handlers.
  void take(spa_buffer& buffer) {
    BufferMeta meta;
    const spa_data* data = buffer.n_datas > 0 ? &buffer.datas[0] : nullptr;
    if (data && data->chunk) {
      meta.chunkSize = data->chunk->size;
      meta.corrupted = (data->chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) != 0;
    }
    if (auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(&buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
      // Either flag is enough: the chunk's or the header's.
      meta.corrupted = meta.corrupted || (header->flags & SPA_META_HEADER_FLAG_CORRUPTED);
    }
    if (auto* crop = static_cast<spa_meta_region*>(
            spa_buffer_find_meta_data(&buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)))) {
      meta.crop = PixelRect{crop->region.position.x, crop->region.position.y,
                            int(crop->region.size.width), int(crop->region.size.height)};
    }
    if (auto* cursor = static_cast<spa_meta_cursor*>(
            spa_buffer_find_meta_data(&buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)))) {
      meta.cursor = CursorMeta{cursor->id, cursor->position.x, cursor->position.y};
    }
    const BufferReading reading = readBuffer(meta, width, height);
    // A picture means it streams, whether or not a pause on purpose was seen.
    if (reading.picture) reactivating = false;
    // The cursor goes first and does not depend on a picture, so a buffer with only cursor data
    // still reports it.
    if (reading.cursor && handlers.cursor) handlers.cursor(*reading.cursor);
    if (!reading.picture || !data || !data->data || !handlers.picture) return;
    // A producer may leave the stride at 0; rows are then taken as packed, 7680 bytes for a width
    // of 1920.
    const int stride = data->chunk->stride > 0 ? data->chunk->stride : width * 4;
    // The rows must end within the mapped memory. At 1920×1080 with a stride of 7680 they need
    // 8294400 bytes; if maxsize is exactly that, an offset of 4096 drops the buffer without
    // failing the stream.
    const std::size_t needed = std::size_t(stride) * std::size_t(height);
    if (std::size_t(data->chunk->offset) + needed > data->maxsize) return;  // a torn buffer
    handlers.picture(
        StreamPicture{static_cast<const std::uint8_t*>(data->data) + data->chunk->offset, stride,
                      *reading.picture});
  }

  // Reads the node's serial from the registry, waiting for the daemon's
  // answer; the registry stays to tell when the node goes.
  Status lookUpNode() {
    registry.reset(pw_core_get_registry(core.get(), PW_VERSION_REGISTRY, 0));
    if (!registry) {
      return Error{std::string("PipeWire's objects cannot be read: ") + std::strerror(errno)};
    }
    // PipeWire keeps a pointer to the table, so it must outlive the listener; being static, one
    // table serves every stream.
    static const pw_registry_events registryEvents = [] {
      pw_registry_events events{};
      events.version = PW_VERSION_REGISTRY_EVENTS;
      events.global = &Impl::onGlobal;
      events.global_remove = &Impl::onGlobalRemove;
      return events;
    }();
    pw_registry_add_listener(registry.get(), &registryListener, &registryEvents, this);
    // The daemon answers in order, so the reply to this sync comes after the objects that already
    // exist were announced. Once synced is set, a node not seen is really absent.
    syncSeq = pw_core_sync(core.get(), PW_ID_CORE, 0);
    const auto deadline = std::chrono::steady_clock::now() + kLookupTimeout;
    // The callbacks that set synced and failure run inside pw_loop_iterate, on this thread.
    while (!synced && !failure) {
      const int timeout = pollTimeout(deadline);
      // Zero means the deadline has passed.
      if (timeout == 0) return Error{"PipeWire did not answer in time."};
      const int r = pw_loop_iterate(loop.get(), timeout);
      // A signal only interrupts the wait; the next turn uses the time that is left.
      if (r < 0 && r != -EINTR) {
        return Error{std::string("PipeWire's loop failed: ") + std::strerror(-r)};
      }
    }
    // Checked before nodeSeen, so that a lost connection is not reported as a missing node.
    if (failure) return failure;
    if (!nodeSeen) {
      return Error{"The screen-cast stream's PipeWire node " + std::to_string(nodeID) +
                   " is not there."};
    }
    return std::nullopt;
  }
};

PipeWireStream::PipeWireStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here, where Impl is a complete type that its unique_ptr can delete.
PipeWireStream::~PipeWireStream() = default;

// Each step needs the one before it. On an early return the destructor of Impl releases whatever
// was already built, in the right order.
Result<std::unique_ptr<PipeWireStream>> PipeWireStream::connect(std::uint32_t nodeID, int maxFps,
                                                                StreamHandlers handlers,
                                                                UniqueFd remote) {
  initOnce();
  auto impl = std::make_unique<Impl>();
  impl->handlers = std::move(handlers);
  impl->loop.reset(pw_loop_new(nullptr));
  if (!impl->loop) {
    return Error{std::string("PipeWire's loop could not be made: ") + std::strerror(errno)};
  }
  // The loop runs on this thread only: calls made from it are not deferred.
  pw_loop_enter(impl->loop.get());
  impl->context.reset(pw_context_new(impl->loop.get(), nullptr, 0));
  if (!impl->context) {
    return Error{std::string("PipeWire could not be set up: ") + std::strerror(errno)};
  }
  // A remote handed to us belongs to PipeWire's core from here on.
  impl->core.reset(remote.valid()
                       ? pw_context_connect_fd(impl->context.get(), remote.release(), nullptr, 0)
                       : pw_context_connect(impl->context.get(), nullptr, 0));
  if (!impl->core) {
    return Error{std::string("PipeWire cannot be reached: ") + std::strerror(errno)};
  }
  static const pw_core_events coreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.done = &Impl::onCoreDone;
    events.error = &Impl::onCoreError;
    return events;
  }();
  // Added before the lookup, which waits for the done event this listener receives.
  pw_core_add_listener(impl->core.get(), &impl->coreListener, &coreEvents, impl.get());
  impl->nodeID = nodeID;
  if (Status failed = impl->lookUpNode()) return *failed;

  pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                           "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr);
  // The session manager links the stream to the object whose serial this is;
  // an older daemon that announces no serials takes the id.
  pw_properties_set(props, PW_KEY_TARGET_OBJECT,
                    impl->nodeSerial ? impl->nodeSerial->c_str() : std::to_string(nodeID).c_str());
  // The stream takes ownership of props, so they are not freed here.
  impl->stream.reset(pw_stream_new(impl->core.get(), "vesk-capture", props));
  if (!impl->stream) {
    return Error{std::string("The PipeWire stream could not be made: ") + std::strerror(errno)};
  }
  static const pw_stream_events streamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = &Impl::onStateChanged;
    events.param_changed = &Impl::onParamChanged;
    events.process = &Impl::onProcess;
    return events;
  }();
  // Added before connecting, so that no state or format change is missed.
  pw_stream_add_listener(impl->stream.get(), &impl->streamListener, &streamEvents, impl.get());

  std::uint8_t storage[1024];
  spa_pod_builder b{};
  spa_pod_builder_init(&b, storage, sizeof storage);
  // A single offer; the producer's answer arrives in onParamChanged.
  const spa_pod* params[] = {formatParam(&b, maxFps)};
  // The target is named by the property above, so no id is passed here. AUTOCONNECT asks the
  // session manager to make the link, and MAP_BUFFERS has PipeWire map the memory that take()
  // reads. Without the real-time flag, onProcess runs on the loop's thread, so the handlers need
  // no lock against dispatch().
  const int r = pw_stream_connect(
      impl->stream.get(), PW_DIRECTION_INPUT, PW_ID_ANY,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params,
      1);
  if (r < 0) {
    return Error{std::string("The screen-cast stream could not be joined: ") + std::strerror(-r)};
  }
  return std::unique_ptr<PipeWireStream>(new PipeWireStream(std::move(impl)));
}

void PipeWireStream::reactivate() {
  // Before the first streaming state there is nothing to restart, and a restart under way is not
  // repeated.
  if (!impl_->streamed || impl_->reactivating) return;
  // Set before the pause, which onStateChanged would otherwise take for a lost link. It is cleared
  // by the streaming state or by the next picture.
  impl_->reactivating = true;
  pw_stream_set_active(impl_->stream.get(), false);
  pw_stream_set_active(impl_->stream.get(), true);
}

// For the caller to poll; when it is readable, dispatch() has work to do.
int PipeWireStream::fd() const { return pw_loop_get_fd(impl_->loop.get()); }

Status PipeWireStream::dispatch() {
  // A timeout of 0 handles what is ready and returns without waiting.
  const int r = pw_loop_iterate(impl_->loop.get(), 0);
  if (r < 0 && r != -EINTR) {
    impl_->fail(std::string("PipeWire's loop failed: ") + std::strerror(-r));
  }
  // The failure is not cleared, so once one is stored each later call returns it again.
  return impl_->failure;
}

}  // namespace vesk
