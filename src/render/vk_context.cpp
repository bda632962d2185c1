// Vulkan renderer: loading through SDL, instance, device and queue, swapchain, frame slots, the one-shot
// work command buffer and its synchronisation, image-layout bookkeeping, shutdown.
#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>

#include <algorithm>
#include <cstring>

#include "gpu/sw_renderer.h"
#include "render/vk_choice.h"
#include "render/vk_internal.h"
#include "render/vk_renderer.h"

namespace vkr {

// The table fills in stages: the loader's entry from SDL, then the global, instance and device
// functions. destroy_all empties it again, so nothing may be called through it after shutdown.
Fns vkf;
VkState s_vk;

namespace {

constexpr int kMaxInstanceExtensions = 16;
// Driver counts are cut to these limits before the second enumeration call, since they size the
// stack arrays that call writes into.
constexpr int kMaxPhysicalDevices = 8;
constexpr uint32_t kMaxSurfaceFormats = 16;
constexpr uint32_t kMaxPresentModes = 8;

// One side of an image barrier: the stages that take part and the kinds of access they make.
struct StageAccess {
    VkPipelineStageFlags stage;
    VkAccessFlags access;
};

// Serves both sides of a transition: img_to asks it once for the layout being left and once for
// the one being entered. A layout put to a new use needs its stage and access added here, or the
// barrier will not cover that use.
StageAccess stage_access(VkImageLayout layout) {
    switch (layout) {
    case VK_IMAGE_LAYOUT_GENERAL:
        return {VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT};
    case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
        return {VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT};
    case VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL:
    case VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL:
        return {VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0};
    case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
        return {VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_SHADER_READ_BIT};
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
        return {VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT};
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
        return {VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT};
    // UNDEFINED lands here. As the source of a new image's first transition it has no earlier
    // writes to make available, so an empty access mask is enough.
    default:
        return {VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0};
    }
}

// Keeps the entry point found under name in slot; a missing one is told in a line.
template <typename T>
bool keep_fn(T* slot, PFN_vkVoidFunction found, const char* name) {
    *slot = reinterpret_cast<T>(found);
    // The slot is written even when the lookup fails, so it then holds null; destroy_all tests the
    // surface and instance destroyers for exactly that.
    if (*slot) return true;
    char line[128];
    std::snprintf(line, sizeof line, "missing %s", name);
    log_line(line);
    return false;
}

// While the instance is still null this reaches only the global functions, such as
// vkCreateInstance; once the instance exists the same helper finds the instance-level ones.
template <typename T>
bool load_instance_fn(T* slot, const char* name) {
    return keep_fn(slot, vkf.vkGetInstanceProcAddr(s_vk.o.instance, name), name);
}

// Pointers found this way belong to this one device, so they have to be loaded again after each
// vkCreateDevice.
template <typename T>
bool load_device_fn(T* slot, const char* name) {
    return keep_fn(slot, vkf.vkGetDeviceProcAddr(s_vk.o.device, name), name);
}

// Turns the driver's answers into VkChoiceDevice entries and leaves the decision to
// vk_choice_device. Candidates, handles and properties share one index, so the number returned
// leads straight back to all three. The surface must exist already, because presentation support
// is asked against it.
bool pick_device() {
    Objects& o = s_vk.o;
    uint32_t n = 0;
    vkf.vkEnumeratePhysicalDevices(o.instance, &n, nullptr);
    VkPhysicalDevice devs[kMaxPhysicalDevices];
    n = std::min<uint32_t>(n, kMaxPhysicalDevices);
    // Only negative results are errors. VK_INCOMPLETE is positive and is what a machine with more
    // than eight devices answers, with the first eight filled in.
    if (n > 0 && vkf.vkEnumeratePhysicalDevices(o.instance, &n, devs) < 0) n = 0;
    if (!step_ok(n > 0, "no Vulkan physical devices")) return false;
    VkChoiceDevice cand[kMaxPhysicalDevices]{};
    VkPhysicalDeviceProperties props[kMaxPhysicalDevices]{};
    for (uint32_t i = 0; i < n; ++i) {
        vkf.vkGetPhysicalDeviceProperties(devs[i], &props[i]);
        uint32_t nf = 0;
        vkf.vkGetPhysicalDeviceQueueFamilyProperties(devs[i], &nf, nullptr);
        nf = std::min<uint32_t>(nf, kVkChoiceMaxFamilies);
        VkQueueFamilyProperties fam[kVkChoiceMaxFamilies];
        vkf.vkGetPhysicalDeviceQueueFamilyProperties(devs[i], &nf, fam);
        cand[i].type = props[i].deviceType;
        cand[i].family_count = int(nf);
        for (uint32_t f = 0; f < nf; ++f) {
            cand[i].graphics[f] = (fam[f].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0;
            VkBool32 can = VK_FALSE;
            // Families without graphics are not asked and stay at false, which loses nothing: the
            // choice wants both abilities in the same family.
            if (cand[i].graphics[f]) vkf.vkGetPhysicalDeviceSurfaceSupportKHR(devs[i], f, o.surface, &can);
            cand[i].present[f] = can == VK_TRUE;
        }
    }
    uint32_t family = 0;
    const int chosen = vk_choice_device(cand, int(n), &family);
    if (!step_ok(chosen >= 0, "no graphics+present queue family")) return false;
    o.phys = devs[chosen];
    o.family = family;
    // Kept for find_memory_type, which has to work for every later allocation without asking the
    // driver again.
    vkf.vkGetPhysicalDeviceMemoryProperties(o.phys, &o.mem_props);
    char line[300];
    std::snprintf(line, sizeof line, "device = %s", props[chosen].deviceName);
    log_line(line);
    return true;
}

// Destroys whatever exists, in reverse order of creation; safe on a partly built renderer.
void destroy_all() {
    Objects& o = s_vk.o;
    if (o.device) {
        // Vulkan forbids destroying objects the GPU still uses, so the device goes idle first. The
        // sync that follows submits and waits for work that was recorded but not yet sent, while
        // the images it names still exist.
        vkf.vkDeviceWaitIdle(o.device);
        vk_gpu_sync_internal();
        present_free_all();
        staging_destroy_all();
        wide_free_all();
        destroy_render_targets();
        destroy_image(&o.vram);
        for (int i = 0; i < 2; ++i) {
            if (o.image_available[i]) vkf.vkDestroySemaphore(o.device, o.image_available[i], nullptr);
            if (o.render_finished[i]) vkf.vkDestroySemaphore(o.device, o.render_finished[i], nullptr);
            if (o.fence[i]) vkf.vkDestroyFence(o.device, o.fence[i], nullptr);
        }
        destroy_swapchain();
        // Destroying a pool frees its command buffers too, which is why present_cb is not freed
        // separately.
        if (o.present_pool) vkf.vkDestroyCommandPool(o.device, o.present_pool, nullptr);
        if (o.work_pool) vkf.vkDestroyCommandPool(o.device, o.work_pool, nullptr);
        vkf.vkDestroyDevice(o.device, nullptr);
    }
    // The surface is a child of the instance and must go before it. The pointer checks cover an
    // attempt that stopped before these functions were loaded.
    if (o.surface && vkf.vkDestroySurfaceKHR) vkf.vkDestroySurfaceKHR(o.instance, o.surface, nullptr);
    if (o.instance && vkf.vkDestroyInstance) vkf.vkDestroyInstance(o.instance, nullptr);
    // Clears all handles and ctx_ok in one step, so a second call finds nothing to destroy. The
    // scale, the requested present mode and the test switches lie in s_vk outside Objects and
    // survive into the next attempt.
    o = Objects{};
    vkf = Fns{};
    // Comes last because the functions called above live in the library being unloaded; the flag
    // pairs each unload with one successful load.
    if (s_vk.sdl_loaded) {
        SDL_Vulkan_UnloadLibrary();
        s_vk.sdl_loaded = false;
    }
}

bool create_sync_objects() {
    Objects& o = s_vk.o;
    VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    // Created signalled, so that a wait on a slot that has never been submitted returns at once
    // instead of blocking for ever.
    fi.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    bool ok = true;
    // The loop stops at the first failure; what was created before it is already stored in o,
    // where destroy_all finds it.
    for (int i = 0; i < 2 && ok; ++i) {
        ok = vkf.vkCreateSemaphore(o.device, &si, nullptr, &o.image_available[i]) == VK_SUCCESS &&
             vkf.vkCreateSemaphore(o.device, &si, nullptr, &o.render_finished[i]) == VK_SUCCESS &&
             vkf.vkCreateFence(o.device, &fi, nullptr, &o.fence[i]) == VK_SUCCESS;
    }
    return step_ok(ok, "sync object creation failed");
}

bool create_vram_image() {
    Objects& o = s_vk.o;
    const int s = s_vk.scale;
    VkImageCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ci.imageType = VK_IMAGE_TYPE_2D;
    ci.format = VK_FORMAT_R8G8B8A8_UNORM;
    ci.extent = {uint32_t(kVramW * s), uint32_t(kVramH * s), 1};
    ci.mipLevels = 1;
    ci.arrayLayers = 1;
    ci.samples = VK_SAMPLE_COUNT_1_BIT;
    ci.tiling = VK_IMAGE_TILING_OPTIMAL;
    ci.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
               VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (!step_ok(vkf.vkCreateImage(o.device, &ci, nullptr, &o.vram.img) == VK_SUCCESS, "vram image create failed"))
        return false;
    // The tracked layout must equal initialLayout, because img_to uses it as the old layout of the
    // first barrier.
    o.vram.layout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkMemoryRequirements req;
    vkf.vkGetImageMemoryRequirements(o.device, o.vram.img, &req);
    const int type = find_memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (!step_ok(type >= 0, "no device-local memory")) return false;
    VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = uint32_t(type);
    if (!step_ok(vkf.vkAllocateMemory(o.device, &ai, nullptr, &o.vram.mem) == VK_SUCCESS,
                 "vram memory alloc failed"))
        return false;
    vkf.vkBindImageMemory(o.device, o.vram.img, o.vram.mem, 0);

    // New memory has undefined contents, so the image is cleared before anything reads it. This
    // only records the clear: it runs when vk_gpu_sync_internal submits the shared work buffer,
    // ahead of whatever is recorded after it.
    clear_color_to_zero(work_cb(), &o.vram, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    o.work_pending = true;
    return true;
}

// Builds the renderer in dependency order and stores each handle in s_vk.o as soon as it exists.
// Any step may therefore just return false, and vk_renderer_init_context undoes the part that was
// built through destroy_all.
bool init_steps(SDL_Window* window) {
    Objects& o = s_vk.o;
    s_vk.window = window;
    if (!step_ok(SDL_Vulkan_LoadLibrary(nullptr) == 0, "SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)"))
        return false;
    s_vk.sdl_loaded = true;
    vkf.vkGetInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(SDL_Vulkan_GetVkGetInstanceProcAddr());
    if (!step_ok(vkf.vkGetInstanceProcAddr != nullptr, "no vkGetInstanceProcAddr from SDL")) return false;
    if (!load_instance_fn(&vkf.vkCreateInstance, "vkCreateInstance") ||
        !load_instance_fn(&vkf.vkEnumerateInstanceExtensionProperties, "vkEnumerateInstanceExtensionProperties") ||
        !load_instance_fn(&vkf.vkEnumerateInstanceLayerProperties, "vkEnumerateInstanceLayerProperties"))
        return false;

    unsigned n_ext = 0;
    const char* ext[64] = {};
    // The first call, with a null array, only reports the count; the second fills in the names.
    bool ext_ok = SDL_Vulkan_GetInstanceExtensions(window, &n_ext, nullptr) == SDL_TRUE;
    if (ext_ok) {
        n_ext = std::min(n_ext, 64u);
        ext_ok = SDL_Vulkan_GetInstanceExtensions(window, &n_ext, ext) == SDL_TRUE;
    }
    if (!step_ok(ext_ok, "SDL_Vulkan_GetInstanceExtensions failed")) return false;
    n_ext = std::min<unsigned>(n_ext, kMaxInstanceExtensions);

    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "Tessaly";
    app.apiVersion = VK_MAKE_VERSION(1, 1, 0);
    VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    ici.pApplicationInfo = &app;
    ici.enabledExtensionCount = n_ext;
    ici.ppEnabledExtensionNames = ext;
    if (!step_ok(vkf.vkCreateInstance(&ici, nullptr, &o.instance) == VK_SUCCESS, "vkCreateInstance failed")) {
        // A failed create need not leave a null handle behind, and destroy_all goes by null to
        // tell what exists.
        o.instance = VK_NULL_HANDLE;
        return false;
    }
// Expanded once for each name in the list. The return inside it leaves init_steps itself, so the
// first missing function ends the attempt.
#define VKR_LOAD_INSTANCE(name) \
    if (!load_instance_fn(&vkf.name, #name)) return false;
    VKR_INSTANCE_FNS(VKR_LOAD_INSTANCE)
#undef VKR_LOAD_INSTANCE

    if (!step_ok(SDL_Vulkan_CreateSurface(window, o.instance, &o.surface) == SDL_TRUE,
                 "SDL_Vulkan_CreateSurface failed")) {
        o.surface = VK_NULL_HANDLE;
        return false;
    }
    // Must follow the surface and precede the device: the queue family chosen here goes into the
    // device and both command pools.
    if (!pick_device()) return false;

    const float priority = 1.0f;
    VkDeviceQueueCreateInfo qci{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    qci.queueFamilyIndex = o.family;
    // A single queue carries both drawing work and presents, so images need no ownership transfer
    // and vkQueueWaitIdle covers everything submitted.
    qci.queueCount = 1;
    qci.pQueuePriorities = &priority;
    const char* dev_ext[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
    VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    dci.enabledExtensionCount = 1;
    dci.ppEnabledExtensionNames = dev_ext;
    if (!step_ok(vkf.vkCreateDevice(o.phys, &dci, nullptr, &o.device) == VK_SUCCESS, "vkCreateDevice failed")) {
        o.device = VK_NULL_HANDLE;
        return false;
    }
#define VKR_LOAD_DEVICE(name) \
    if (!load_device_fn(&vkf.name, #name)) return false;
    VKR_DEVICE_FNS(VKR_LOAD_DEVICE)
#undef VKR_LOAD_DEVICE
    vkf.vkGetDeviceQueue(o.device, o.family, 0, &o.queue);

    VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // Lets the two present buffers be reset and recorded again one at a time; the work pool below
    // lacks this flag because its buffers are used once and freed.
    pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pci.queueFamilyIndex = o.family;
    if (!step_ok(vkf.vkCreateCommandPool(o.device, &pci, nullptr, &o.present_pool) == VK_SUCCESS,
                 "vkCreateCommandPool failed"))
        return false;
    pci.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    if (!step_ok(vkf.vkCreateCommandPool(o.device, &pci, nullptr, &o.work_pool) == VK_SUCCESS,
                 "vkCreateCommandPool(work) failed"))
        return false;
    if (!create_swapchain()) return false;

    VkCommandBufferAllocateInfo cai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    cai.commandPool = o.present_pool;
    cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    // One for each of the two frame slots, matching the semaphore pairs and fences of
    // create_sync_objects.
    cai.commandBufferCount = 2;
    if (!step_ok(vkf.vkAllocateCommandBuffers(o.device, &cai, o.present_cb) == VK_SUCCESS,
                 "vkAllocateCommandBuffers failed")) {
        o.present_cb[0] = o.present_cb[1] = VK_NULL_HANDLE;
        return false;
    }
    if (!create_sync_objects()) return false;
    // Needs the work pool and the cached memory properties, since it allocates memory and records
    // a clear.
    if (!create_vram_image()) return false;
    if (!create_render_targets()) return false;
    // Set only after every step has succeeded, so a partly built renderer never reports a working
    // context.
    o.ctx_ok = true;
    log_line("instance/device/swapchain/VRAM + raw mirror/pipelines ready");
    return true;
}

}  // namespace

void log_line(const char* text) {
    std::printf("Tessaly: vulkan: %s\n", text);
    // Flushed at once, so the line is out even if the process dies in the next driver call.
    std::fflush(stdout);
}

// The message doubles as the step's name: when fail_at holds the same text the step counts as
// failed even though ok is true. Rewording a message therefore also changes what a test must pass
// to vk_renderer_test_fail_at.
bool step_ok(bool ok, const char* line) {
    if (ok && !(s_vk.fail_at && std::strcmp(s_vk.fail_at, line) == 0)) return true;
    log_line(line);
    return false;
}

// Half a scaled pixel, in native pixels, less 1/64: scale 1 gives 0.484375 and scale 4 gives
// 0.109375. It shrinks as the scale grows and reaches 0 at scale 32.
float bias() { return 0.5f / float(s_vk.scale) - 1.0f / 64.0f; }

uint64_t perf_counter_us_since(uint64_t start) {
    const uint64_t now = SDL_GetPerformanceCounter();
    const uint64_t freq = SDL_GetPerformanceFrequency();
    // Multiplying before dividing keeps the fraction of a second: 25000 ticks at 10 MHz give 2500
    // microseconds.
    return freq ? (now - start) * 1000000ull / freq : 0;
}

// Bit i of type_bits allows memory type i. With bits 0110, type 0 is passed over; if type 1 lacks
// a wanted flag and type 2 has them all, the answer is 2. Further flags do not rule a type out,
// and -1 means none fits.
int find_memory_type(uint32_t type_bits, VkMemoryPropertyFlags want) {
    const VkPhysicalDeviceMemoryProperties& mp = s_vk.o.mem_props;
    for (uint32_t i = 0; i < mp.memoryTypeCount; ++i)
        if ((type_bits & (1u << i)) && (mp.memoryTypes[i].propertyFlags & want) == want) return int(i);
    return -1;
}

// Opens the shared work buffer on first use and hands out the same one until the next sync, so
// commands from different callers run in the order they were recorded. A handle must not be kept
// across vk_gpu_sync_internal, which submits and frees it. The result is null when allocation
// fails twice.
VkCommandBuffer work_cb() {
    Objects& o = s_vk.o;
    // Counts requests, including those that get the buffer already open.
    ++s_vk.cur.oneshot;
    if (o.work_cb) return o.work_cb;
    VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    ai.commandPool = o.work_pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    if (vkf.vkAllocateCommandBuffers(o.device, &ai, &cb) != VK_SUCCESS) {
        // Out of host or device memory: wait for everything in flight, which frees the pool, and retry.
        vk_gpu_sync_internal();
        if (vkf.vkAllocateCommandBuffers(o.device, &ai, &cb) != VK_SUCCESS) return VK_NULL_HANDLE;
    }
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkf.vkBeginCommandBuffer(cb, &bi);
    o.work_cb = cb;
    return cb;
}

// Updates *current when the barrier is recorded, not when it runs. The tracking holds only while
// command buffers are submitted in the order in which they were recorded.
void img_to(VkCommandBuffer cb, VkImage image, VkImageLayout* current, VkImageLayout want) {
    // No barrier is recorded here, so two uses in the same layout, such as two shader writes in
    // GENERAL, get no ordering from this function.
    if (*current == want) return;
    const StageAccess src = stage_access(*current), dst = stage_access(want);
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.srcAccessMask = src.access;
    b.dstAccessMask = dst.access;
    b.oldLayout = *current;
    b.newLayout = want;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    // Covers the colour aspect of one mip level and one layer, so only images of that shape may
    // pass through here.
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkf.vkCmdPipelineBarrier(cb, src.stage, dst.stage, 0, 0, nullptr, 0, nullptr, 1, &b);
    *current = want;
}

void clear_color_to_zero(VkCommandBuffer cb, Image* im, VkImageLayout then) {
    // vkCmdClearColorImage accepts only a few layouts, this one among them. The old contents do
    // not matter, as the whole image is overwritten, alpha included.
    img_to(cb, im->img, &im->layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkClearColorValue zero{};
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkf.vkCmdClearColorImage(cb, im->img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
    img_to(cb, im->img, &im->layout, then);
}

// Submits the open work buffer, waits until the queue is idle and then releases what had to
// outlive the submitted commands. Without a device it does nothing; with one but no outstanding
// work it skips the wait and still does the releases.
void vk_gpu_sync_internal() {
    Objects& o = s_vk.o;
    if (!o.device) return;
    ++s_vk.cur.sync;
    VkCommandBuffer submitted = VK_NULL_HANDLE;
    if (o.work_cb) {
        vkf.vkEndCommandBuffer(o.work_cb);
        VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        si.commandBufferCount = 1;
        si.pCommandBuffers = &o.work_cb;
        vkf.vkQueueSubmit(o.queue, 1, &si, VK_NULL_HANDLE);
        ++s_vk.cur.submit;
        submitted = o.work_cb;
        // Cleared so that the next work_cb call opens a new buffer instead of recording into one
        // already submitted.
        o.work_cb = VK_NULL_HANDLE;
        o.work_pending = true;
    }
    if (o.work_pending) {
        const uint64_t t0 = SDL_GetPerformanceCounter();
        vkf.vkQueueWaitIdle(o.queue);
        s_vk.cur.wait_us += uint32_t(perf_counter_us_since(t0));
        // Freeing the buffer and resetting its pool are allowed only once the GPU has finished
        // with them, hence after the wait.
        if (submitted) vkf.vkFreeCommandBuffers(o.device, o.work_pool, 1, &submitted);
        vkf.vkResetCommandPool(o.device, o.work_pool, VK_COMMAND_POOL_RESET_RELEASE_RESOURCES_BIT);
        o.work_pending = false;
    }
    // Kept behind the wait, so that commands already submitted no longer need what is let go here.
    release_pending();
    o.ds_blit_idx = 0;
    compact_vertex_buffers();
}

// Asks the surface what it offers, lets the vk_choice functions decide and records the result in
// s_vk.o only after creation succeeds. No old swapchain is handed over, so an existing one has to
// go through destroy_swapchain first.
bool create_swapchain() {
    Objects& o = s_vk.o;
    VkSurfaceCapabilitiesKHR caps{};
    vkf.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(o.phys, o.surface, &caps);
    uint32_t nf = 0;
    vkf.vkGetPhysicalDeviceSurfaceFormatsKHR(o.phys, o.surface, &nf, nullptr);
    VkSurfaceFormatKHR formats[kMaxSurfaceFormats];
    nf = std::min(nf, kMaxSurfaceFormats);
    if (nf && vkf.vkGetPhysicalDeviceSurfaceFormatsKHR(o.phys, o.surface, &nf, formats) < 0) nf = 0;
    // A surface that does not offer the forced format still gets a valid swapchain; the renderer then
    // treats it as having the forced format.
    bool forced_only = false;
    if (s_vk.only_surface_format) {
        uint32_t k = 0;
        // Packs the matching entries to the front in place: for formats A, B, A with B forced, k
        // ends at 1 and only B is left to choose from. With no match the list stays whole.
        for (uint32_t i = 0; i < nf; ++i)
            if (int(formats[i].format) == s_vk.only_surface_format) formats[k++] = formats[i];
        if (k > 0) nf = k;
        forced_only = k == 0;
    }
    const VkSurfaceFormatKHR fmt =
        nf ? formats[vk_choice_surface_format(formats, int(nf))]
           : VkSurfaceFormatKHR{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    int drawable_w = 0, drawable_h = 0;
    SDL_Vulkan_GetDrawableSize(s_vk.window, &drawable_w, &drawable_h);
    VkExtent2D extent = caps.currentExtent;
    // This width is Vulkan's sign that the surface takes its size from the swapchain, so the
    // window's drawable size is used, raised to at least 1 because a zero extent is invalid.
    if (extent.width == 0xFFFFFFFFu) extent = {uint32_t(std::max(drawable_w, 1)), uint32_t(std::max(drawable_h, 1))};
    uint32_t nm = 0;
    vkf.vkGetPhysicalDeviceSurfacePresentModesKHR(o.phys, o.surface, &nm, nullptr);
    VkPresentModeKHR modes[kMaxPresentModes];
    nm = std::min(nm, kMaxPresentModes);
    if (nm && vkf.vkGetPhysicalDeviceSurfacePresentModesKHR(o.phys, o.surface, &nm, modes) < 0) nm = 0;
    const VkPresentModeKHR mode = vk_choice_present_mode(s_vk.present_mode_req, modes, int(nm));

    VkSwapchainCreateInfoKHR ci{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    ci.surface = o.surface;
    ci.minImageCount = vk_choice_image_count(caps.minImageCount, caps.maxImageCount);
    ci.imageFormat = fmt.format;
    ci.imageColorSpace = fmt.colorSpace;
    ci.imageExtent = extent;
    ci.imageArrayLayers = 1;
    // Transfer source too: the presenter can keep a copy of what the window shows.
    ci.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                    (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
    ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.preTransform = caps.currentTransform;
    ci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    ci.presentMode = mode;
    ci.clipped = VK_TRUE;
    if (!step_ok(vkf.vkCreateSwapchainKHR(o.device, &ci, nullptr, &o.swapchain) == VK_SUCCESS,
                 "vkCreateSwapchainKHR failed")) {
        o.swapchain = VK_NULL_HANDLE;
        return false;
    }
    o.swap_format = forced_only ? VkFormat(s_vk.only_surface_format) : fmt.format;
    o.swap_extent = extent;
    o.swap_drawable_w = drawable_w;
    o.swap_drawable_h = drawable_h;
    o.present_mode = mode;
    // Taken from the usage requested above, so it is true only where the surface allows its images
    // to be copied from.
    o.swap_transfer_src = (ci.imageUsage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) != 0;
    uint32_t n = 0;
    vkf.vkGetSwapchainImagesKHR(o.device, o.swapchain, &n, nullptr);
    VkImage all[32];
    n = std::min<uint32_t>(n, 32);
    vkf.vkGetSwapchainImagesKHR(o.device, o.swapchain, &n, all);
    o.swap_count = std::min<uint32_t>(n, kMaxSwapImages);
    std::copy(all, all + o.swap_count, o.swap_images);
    return true;
}

void destroy_swapchain() {
    Objects& o = s_vk.o;
    // The images belong to the swapchain and go with it, so only the count needs resetting.
    // Calling this without a swapchain is harmless.
    if (o.swapchain) vkf.vkDestroySwapchainKHR(o.device, o.swapchain, nullptr);
    o.swapchain = VK_NULL_HANDLE;
    o.swap_count = 0;
}

}  // namespace vkr

using namespace vkr;

int vk_renderer_init_context(SDL_Window* window) {
    // A repeated call first takes down the earlier renderer, since init_steps would overwrite its
    // handles.
    if (s_vk.o.instance || s_vk.sdl_loaded) destroy_all();
    if (init_steps(window)) return 1;
    // Nothing of a failed attempt stays alive: a later attempt (the fall-back's rematch pass) starts clean.
    destroy_all();
    return 0;
}

void vk_renderer_shutdown() {
    if (!s_vk.o.device && !s_vk.o.instance && !s_vk.sdl_loaded) return;
    destroy_all();
}

// Only stored here; it takes effect when create_swapchain next runs. 0 asks for IMMEDIATE, any
// other value for MAILBOX.
void vk_renderer_set_present_mode(int swap_interval) { s_vk.present_mode_req = swap_interval; }

// Keeps the pointer, not a copy, so the text must stay alive while it is set; null switches the
// forced failure off.
void vk_renderer_test_fail_at(const char* line) { s_vk.fail_at = line; }
void vk_renderer_test_fail_pipelines(int on) { s_vk.fail_pipelines = on != 0; }
// 0 lifts the restriction; like the present mode, it is read when a swapchain is created.
void vk_renderer_test_only_surface_format(int format) { s_vk.only_surface_format = format; }

// Works without a context too: after destroy_all the handles are null and the figures taken from
// them come out as zero.
void vk_renderer_stats(VkRendererStats* out) {
    const Objects& o = s_vk.o;
    VkRendererStats st{};
    st.ctx_ok = o.ctx_ok;
    st.ready = o.ready;
    st.live_instance = o.instance != VK_NULL_HANDLE;
    // The comparison adds 1 for each cache slot that holds a pipeline, so empty slots are not
    // counted.
    for (VkPipeline p : o.pipe_cache) st.pipelines += p != VK_NULL_HANDLE;
    st.pipeline_creations = s_vk.pipeline_creations;
    st.upload_rects = o.up_nrects;
    st.gpu_dirty = o.gpu_dirty;
    st.depth24_mode = o.depth24_skip_up;
    for (const StagingEntry& e : o.staging_cache) st.staging_cached += e.buf != VK_NULL_HANDLE;
    st.swapchain_format = int(o.swap_format);
    st.swapchain_w = int(o.swap_extent.width);
    st.swapchain_h = int(o.swap_extent.height);
    st.swapchain_images = int(o.swap_count);
    st.present_mode = int(o.present_mode);
    st.depth_format = int(o.ds_format);
    *out = st;
}
