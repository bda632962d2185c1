// Shared state and internal steps of the Vulkan renderer's modules (context, targets, VRAM coherence,
// drawing, wide images, presentation). Nothing outside src/render/vk_*.cpp includes this.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include <vulkan/vulkan.h>

struct SDL_Window;

namespace vkr {

constexpr int kVramW = 1024;
constexpr int kVramH = 512;
constexpr int kMaxScale = 4;
constexpr int kMaxSwapImages = 8;
constexpr int kUploadQueueMax = 64;
constexpr int kStagingCacheEntries = 16;
constexpr int kPendingReleaseMax = 1024;
constexpr int kBlitSetRing = 64;
constexpr int kPipelineSlots = 180;
constexpr int kGeoVertexBytes = 24;
constexpr int kGeoVertices = 65536;
constexpr int kTexVertexBytes = 76;
constexpr int kTexVertices = 24576;
constexpr int kWideSlots = 4;
constexpr int kPerfRing = 256;
constexpr uint64_t kReadbackBytes = uint64_t(kVramW) * kVramH * 2;

// Entry points, loaded once by name in this order (the failure line names the first one missing).
#define VKR_INSTANCE_FNS(X)                                                                               \
    X(vkDestroyInstance) X(vkEnumeratePhysicalDevices) X(vkGetPhysicalDeviceProperties)                   \
    X(vkGetPhysicalDeviceQueueFamilyProperties) X(vkGetPhysicalDeviceMemoryProperties)                    \
    X(vkGetPhysicalDeviceFormatProperties) X(vkGetPhysicalDeviceSurfaceSupportKHR)                        \
    X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR) X(vkGetPhysicalDeviceSurfaceFormatsKHR)                  \
    X(vkGetPhysicalDeviceSurfacePresentModesKHR) X(vkCreateDevice) X(vkDestroySurfaceKHR)                 \
    X(vkGetDeviceProcAddr)
#define VKR_DEVICE_FNS(X)                                                                                 \
    X(vkDestroyDevice) X(vkGetDeviceQueue) X(vkDeviceWaitIdle) X(vkQueueWaitIdle) X(vkCreateSwapchainKHR) \
    X(vkDestroySwapchainKHR) X(vkGetSwapchainImagesKHR) X(vkAcquireNextImageKHR) X(vkQueuePresentKHR)     \
    X(vkCreateImageView) X(vkDestroyImageView) X(vkCreateImage) X(vkDestroyImage)                         \
    X(vkGetImageMemoryRequirements) X(vkBindImageMemory) X(vkCreateBuffer) X(vkDestroyBuffer)             \
    X(vkGetBufferMemoryRequirements) X(vkBindBufferMemory) X(vkAllocateMemory) X(vkFreeMemory)            \
    X(vkMapMemory) X(vkUnmapMemory) X(vkCreateCommandPool) X(vkDestroyCommandPool) X(vkResetCommandPool)  \
    X(vkAllocateCommandBuffers) X(vkFreeCommandBuffers) X(vkBeginCommandBuffer) X(vkEndCommandBuffer)     \
    X(vkResetCommandBuffer) X(vkQueueSubmit) X(vkCreateSemaphore) X(vkDestroySemaphore) X(vkCreateFence)  \
    X(vkDestroyFence) X(vkWaitForFences) X(vkResetFences) X(vkCmdPipelineBarrier) X(vkCmdClearColorImage) \
    X(vkCmdClearDepthStencilImage) X(vkCmdCopyBufferToImage) X(vkCmdCopyImageToBuffer) X(vkCmdBlitImage)  \
    X(vkCmdCopyImage) X(vkCreateRenderPass) X(vkDestroyRenderPass) X(vkCreateFramebuffer)                 \
    X(vkDestroyFramebuffer) X(vkCreateShaderModule) X(vkDestroyShaderModule) X(vkCreatePipelineLayout)    \
    X(vkDestroyPipelineLayout) X(vkCreateGraphicsPipelines) X(vkCreateComputePipelines)                   \
    X(vkDestroyPipeline) X(vkCreateDescriptorSetLayout) X(vkDestroyDescriptorSetLayout)                   \
    X(vkCreateDescriptorPool) X(vkDestroyDescriptorPool) X(vkAllocateDescriptorSets)                      \
    X(vkUpdateDescriptorSets) X(vkCreateSampler) X(vkDestroySampler) X(vkCmdBeginRenderPass)              \
    X(vkCmdEndRenderPass) X(vkCmdBindPipeline) X(vkCmdBindVertexBuffers) X(vkCmdBindDescriptorSets)       \
    X(vkCmdPushConstants) X(vkCmdSetViewport) X(vkCmdSetScissor) X(vkCmdSetStencilReference)              \
    X(vkCmdDispatch) X(vkCmdDraw) X(vkCmdClearAttachments)

struct Fns {
    PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr;
    PFN_vkCreateInstance vkCreateInstance;
    PFN_vkEnumerateInstanceExtensionProperties vkEnumerateInstanceExtensionProperties;
    PFN_vkEnumerateInstanceLayerProperties vkEnumerateInstanceLayerProperties;
#define VKR_DECLARE(name) PFN_##name name;
    VKR_INSTANCE_FNS(VKR_DECLARE)
    VKR_DEVICE_FNS(VKR_DECLARE)
#undef VKR_DECLARE
};
extern Fns vkf;

// Counts of work since the last present, in the order of the JSON record.
struct FrameCounters {
    uint32_t f;
    uint64_t qpc;
    uint32_t wait_us, acquire_us, present_us, alloc, alloc_kb, oneshot, submit, sync, pack, blit, upload, copy,
        geo, tex, wide, wclr;
};

struct Image {
    VkImage img;
    VkDeviceMemory mem;
    VkImageView view;
    VkImageLayout layout;  // as recorded by img_to (colour images only)
};

struct UploadRect {
    uint32_t kind;  // always 1
    int32_t x0, y0, x1, y1;
};

struct StagingEntry {
    VkBuffer buf;
    VkDeviceMemory mem;
    uint64_t size;
    void* map;
    uint32_t in_use;
};

struct Staging {
    VkBuffer buf;
    VkDeviceMemory mem;
    void* map;
};

struct Rect {
    bool valid;
    int x0, y0, x1, y1;  // inclusive
};

// Grows box to hold (x0, y0)-(x1, y1); an invalid box becomes that box.
inline void rect_grow(Rect& box, int x0, int y0, int x1, int y1) {
    if (!box.valid) {
        box = Rect{true, x0, y0, x1, y1};
        return;
    }
    box.x0 = std::min(box.x0, x0);
    box.y0 = std::min(box.y0, y0);
    box.x1 = std::max(box.x1, x1);
    box.y1 = std::max(box.y1, y1);
}

struct WideSlot {
    int base;  // -1 = free
    Image color;
    Image ds;
    VkFramebuffer fb;
};

// A batch of vertices in one of the persistently mapped vertex buffers.
struct Batch {
    int base, count;
    int semi;  // -1 opaque, else the PS1 mode
    int mask_set, mask_check;
    int filter;
    int window[4];
    Rect box;          // geometry only: what the vertices cover
    bool no_mirror;    // geometry only: the next flush draws into VRAM only
};

// Everything that exists between a successful init and shutdown; zeroed at shutdown.
struct Objects {
    VkInstance instance;
    VkSurfaceKHR surface;
    VkPhysicalDevice phys;
    VkDevice device;
    uint32_t family;
    VkQueue queue;
    VkPhysicalDeviceMemoryProperties mem_props;
    VkCommandPool present_pool, work_pool;
    VkCommandBuffer present_cb[2];
    VkCommandBuffer work_cb;
    bool work_pending;
    VkSemaphore image_available[2], render_finished[2];
    VkFence fence[2];
    uint32_t frame_idx;
    VkSwapchainKHR swapchain;
    VkFormat swap_format;
    VkExtent2D swap_extent;
    // The window's drawable size as SDL gave it when the swapchain was made: a change of it is a change of
    // the window, whatever extent the surface then reports.
    int swap_drawable_w = 0, swap_drawable_h = 0;
    VkPresentModeKHR present_mode;
    bool swap_transfer_src;  // swapchain images can be copied out (the capture of what the window shows)
    VkImage swap_images[kMaxSwapImages];
    uint32_t swap_count;
    bool ctx_ok, ready;

    Image vram, raw, scratch, up;
    Image ds;
    VkFormat ds_format;
    VkRenderPass rpass;
    VkFramebuffer fbo;
    VkSampler samp;
    VkDescriptorSetLayout dsl_tex, dsl_blit, dsl_pack, dsl_geo;
    VkDescriptorPool dpool;
    VkDescriptorSet ds_tex, ds_pack, ds_geo;  // ds_geo: the geometry vertices, read by the vertex stage
    VkDescriptorSet ds_blit_ring[kBlitSetRing];
    int ds_blit_idx;
    VkPipelineLayout pl_geo, pl_tex, pl_blit, pl_pack;
    VkShaderModule sm_geo_v, sm_geo_f, sm_tex_v, sm_tex_f, sm_blit_v, sm_blit_f;
    VkPipeline pack_pipe;
    VkPipeline pipe_cache[kPipelineSlots];
    VkBuffer vbuf, tbuf;
    VkDeviceMemory vbuf_mem, tbuf_mem;
    uint8_t* vbuf_map;
    uint8_t* tbuf_map;

    UploadRect up_rects[kUploadQueueMax];
    int up_nrects;
    Rect pack_dirty;
    bool gpu_dirty;
    bool depth24_skip_up;
    Rect depth24_band;  // what 24-bit movie frames left stale on the GPU side
    StagingEntry staging_cache[kStagingCacheEntries];
    VkBuffer pending_buf[kPendingReleaseMax];
    VkDeviceMemory pending_mem[kPendingReleaseMax];
    int pending_n;

    Batch geo, texb;

    int wide_w, wide_offset;
    WideSlot wide[kWideSlots];
    int wide_cur, wide_cur_base;

    // CPU-frame cache, overlay buffer, capture buffer (presentation).
    int cpres_w, cpres_h;
    Staging cpres_buf;
    Image cpres;
    Staging osd_buf;
    uint64_t osd_cap;
    Staging cap_buf;
    uint64_t cap_size;
};

// Drawing state set by the table's state slots; kept across init and shutdown.
struct DrawState {
    int x1 = 0, y1 = 0, x2 = kVramW - 1, y2 = kVramH - 1;
    int semi_enabled = 0, semi_mode = 0;
    int mask_set = 0, mask_check = 0;
    int tw[4] = {0, 0, 0, 0};  // mask x, mask y, offset x, offset y
    int mod_r = 128, mod_g = 128, mod_b = 128, mod_raw = 0;
    int filter = 0;
    bool precise_valid = false;
    float px[3] = {}, py[3] = {};
    bool persp_valid = false;
    float pw[3] = {};
};

struct VkState {
    SDL_Window* window = nullptr;
    int present_mode_req = 1;
    int scale = 1;
    uint16_t* vram = nullptr;  // the CPU copy, owned by the GPU module
    bool sdl_loaded = false;
    DrawState draw;
    Objects o{};
    FrameCounters cur{};
    FrameCounters ring[kPerfRing]{};
    uint64_t perf_head = 0;
    uint32_t present_idx = 0;
    bool capture = false;
    int cap_w = 0, cap_h = 0;
    uint32_t* cap_pixels = nullptr;
    int pipeline_creations = 0;
    // Test seams.
    const char* fail_at = nullptr;
    bool fail_pipelines = false;
    int only_surface_format = 0;
};
extern VkState s_vk;

// Prints "Tessaly: vulkan: <text>".
void log_line(const char* text);
// A step's result: true when it succeeded (and no test forces its failure), else prints its line.
bool step_ok(bool ok, const char* line);

// Context (vk_context.cpp).
VkCommandBuffer work_cb();
void img_to(VkCommandBuffer cb, VkImage image, VkImageLayout* current, VkImageLayout want);
// Clears a colour image to zero and leaves it in the layout `then`.
void clear_color_to_zero(VkCommandBuffer cb, Image* im, VkImageLayout then);
void vk_gpu_sync_internal();
uint64_t perf_counter_us_since(uint64_t start);
int find_memory_type(uint32_t type_bits, VkMemoryPropertyFlags want);
bool create_swapchain();
void destroy_swapchain();
float bias();
// A 5-bit colour channel in the 8-bit images: eight steps per value, so that blending and the pack
// truncate exactly as the GPU's 5-bit arithmetic does.
inline float unorm_of_5bit(int c) { return float((c & 31) << 3) / 255.0f; }

// Targets and pipelines (vk_targets.cpp).
bool create_render_targets();
void destroy_render_targets();
bool make_image(VkFormat format, int w, int h, VkImageUsageFlags usage, VkImageAspectFlags aspect, Image* out,
                bool want_view);
void destroy_image(Image* im);
// The depth-stencil image of a w x h colour target (its aspect: the stencil).
bool make_ds_image(int w, int h, Image* out);
// Depth-stencil images are cleared once and then live in DEPTH_STENCIL_ATTACHMENT_OPTIMAL.
void clear_ds_image(VkCommandBuffer cb, VkImage img);
// A framebuffer of the VRAM render pass over a colour and a depth-stencil view; false when it is not made.
bool make_framebuffer(VkImageView color, VkImageView depth_stencil, int w, int h, VkFramebuffer* out);
enum PipeKind { kPipeGeo = 0, kPipeTex = 1, kPipeBlit = 2 };
VkPipeline get_pipeline(int kind, int blend, int stencil_mode, int color_off);
VkDescriptorSet next_blit_set(VkImageView source);
// Stencil mode and reference that keep the stencil bit equal to the mask bit.
void stencil_rule(int mask_set, int mask_check, int* mode, uint32_t* reference);

// VRAM coherence (vk_vram.cpp).
void up_add(int x0, int y0, int x1, int y1);
void up_add_transfer(int x, int y, int w, int h);
void flush_cpu_upload();
void pack_flush();
void pack_dirty_add(int x0, int y0, int x1, int y1);
void readback_if_dirty();
bool make_staging(uint64_t size, Staging* out);
void staging_release(VkBuffer buf, VkDeviceMemory mem);
void staging_destroy(VkBuffer buf, VkDeviceMemory mem);
void pending_release(VkBuffer buf, VkDeviceMemory mem);
void release_pending();
void staging_destroy_all();
void depth24_check_leave();

// Drawing (vk_draw.cpp).
void flush_geometry();
void flush_tex_batch();
void flush_batches();
void compact_vertex_buffers();
void begin_vram_pass(VkCommandBuffer cb);
void set_vp_scissor(VkCommandBuffer cb);

// Wide images (vk_wide.cpp).
int wide_surf_for(int base);
void wide_pass_begin(VkCommandBuffer cb);
void wide_free_all();

// Presentation (vk_present.cpp).
void present_free_all();

}  // namespace vkr
