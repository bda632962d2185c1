// Vulkan renderer: the raw 16-bit mirror, stencil, scratch and upload images, the render pass, sampler,
// descriptors, pipeline layouts, shader modules, the pack compute pipeline, the vertex buffers and the
// lazily built graphics pipeline cache.
#include <algorithm>
#include <cstring>

#include "render/vk_choice.h"
#include "render/vk_internal.h"
#include "vk_spirv/vk_blit_frag.h"
#include "vk_spirv/vk_blit_vert.h"
#include "vk_spirv/vk_geo_frag.h"
#include "vk_spirv/vk_geo_vert.h"
#include "vk_spirv/vk_pack_comp.h"
#include "vk_spirv/vk_tex_frag.h"
#include "vk_spirv/vk_tex_vert.h"

namespace vkr {

namespace {

// Sizes in bytes of the push constant block each pipeline layout declares. Vulkan wants them to be
// multiples of 4, and each stays within the 128 bytes that any device must offer. The push block
// in the matching shader and the data pushed at draw time have to change together with these.
constexpr uint32_t kGeoPushBytes = 16;
constexpr uint32_t kTexPushBytes = 48;
constexpr uint32_t kBlitPushBytes = 48;
constexpr uint32_t kPackPushBytes = 12;
// The first factor is widened to VkDeviceSize so the product is computed in that type. The
// attributes in get_pipeline end at byte 24 for this buffer and at byte 76 for the textured one;
// at those strides the totals hold 65536 and 24576 vertices.
constexpr VkDeviceSize kGeoBufferBytes = VkDeviceSize(kGeoVertices) * kGeoVertexBytes;  // 0x180000
constexpr VkDeviceSize kTexBufferBytes = VkDeviceSize(kTexVertices) * kTexVertexBytes;  // 0x1C8000

// Taking the array by reference keeps its length, so sizeof yields the byte count Vulkan expects
// in codeSize although pCode points at 32-bit words; a plain pointer parameter would give the
// pointer's size. A failure comes back as a null handle without a message, and the caller reports
// it.
template <size_t N>
VkShaderModule make_module(const uint32_t (&code)[N]) {
    VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    ci.codeSize = sizeof code;
    ci.pCode = code;
    VkShaderModule m = VK_NULL_HANDLE;
    if (vkf.vkCreateShaderModule(s_vk.o.device, &ci, nullptr, &m) != VK_SUCCESS) return VK_NULL_HANDLE;
    return m;
}

// Makes a vertex buffer that stays mapped until destroy_buffer_mapped. *map is written last, on
// full success. When a later step fails, the handles made so far remain in *buf and *mem, where
// destroy_render_targets finds and releases them.
bool create_buffer_mapped(VkDeviceSize size, VkBuffer* buf, VkDeviceMemory* mem, uint8_t** map) {
    Objects& o = s_vk.o;
    VkBufferCreateInfo ci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    ci.size = size;
    // Also read as storage: the vertex stage fetches the other two corners of its triangle from it.
    ci.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (!step_ok(vkf.vkCreateBuffer(o.device, &ci, nullptr, buf) == VK_SUCCESS, "vertex buffer failed")) {
        *buf = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements req;
    vkf.vkGetBufferMemoryRequirements(o.device, *buf, &req);
    // Host-coherent memory makes CPU writes through the permanent mapping available to later
    // submissions without explicit flushes. Choosing a non-coherent type would call for a
    // vkFlushMappedMemoryRanges after each batch of writes.
    const int type =
        find_memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    ai.allocationSize = req.size;
    // A negative type means no suitable memory type. The clamp just keeps the unsigned conversion
    // in range; the type >= 0 test below stops the allocation before the substituted index 0 could
    // be used.
    ai.memoryTypeIndex = uint32_t(std::max(type, 0));
    void* p = nullptr;
    const bool ok = type >= 0 && vkf.vkAllocateMemory(o.device, &ai, nullptr, mem) == VK_SUCCESS;
    if (!ok) *mem = VK_NULL_HANDLE;
    if (!step_ok(ok && vkf.vkBindBufferMemory(o.device, *buf, *mem, 0) == VK_SUCCESS &&
                     vkf.vkMapMemory(o.device, *mem, 0, VK_WHOLE_SIZE, 0, &p) == VK_SUCCESS,
                 "vertex buffer memory failed"))
        return false;
    *map = static_cast<uint8_t*>(p);
    return true;
}

// Accepts a partly built buffer: each handle is tested before it is released. The buffer goes
// before the memory it is bound to, and clearing all three pointers turns a second call into a
// no-op.
void destroy_buffer_mapped(VkBuffer* buf, VkDeviceMemory* mem, uint8_t** map) {
    Objects& o = s_vk.o;
    if (*map) vkf.vkUnmapMemory(o.device, *mem);
    if (*buf) vkf.vkDestroyBuffer(o.device, *buf, nullptr);
    if (*mem) vkf.vkFreeMemory(o.device, *mem, nullptr);
    *buf = VK_NULL_HANDLE;
    *mem = VK_NULL_HANDLE;
    *map = nullptr;
}

// Checks the optimal-tiling features because make_image creates its images with that tiling; a
// format may be attachable in one tiling and not in the other.
bool format_attachable(VkFormat f) {
    VkFormatProperties fp{};
    vkf.vkGetPhysicalDeviceFormatProperties(s_vk.o.phys, f, &fp);
    return (fp.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0;
}

// One render pass serves the graphics pipelines and framebuffers built here. It loads and stores
// both colour and stencil, so drawing accumulates across passes. o.ds_format must be chosen before
// this runs.
bool create_render_pass() {
    Objects& o = s_vk.o;
    VkAttachmentDescription att[2]{};
    att[0].format = VK_FORMAT_R8G8B8A8_UNORM;
    att[0].samples = VK_SAMPLE_COUNT_1_BIT;
    att[0].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    att[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    att[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    att[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // Equal initial and final layouts mean the pass makes no layout transition of its own. An
    // image that was copied from or sampled must be brought back to the attachment layout by a
    // barrier before the pass begins.
    att[0].initialLayout = att[0].finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    att[1].format = o.ds_format;
    att[1].samples = VK_SAMPLE_COUNT_1_BIT;
    // Depth values may be thrown away because get_pipeline never turns on the depth test. The
    // stencil half of the same image is kept through the two stencil ops below, since it carries
    // the mask bit from one pass to the next.
    att[1].loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    att[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    att[1].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    att[1].stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
    att[1].initialLayout = att[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    VkAttachmentReference color{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkAttachmentReference depth{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub{};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &color;
    sub.pDepthStencilAttachment = &depth;
    VkRenderPassCreateInfo ci{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    ci.attachmentCount = 2;
    ci.pAttachments = att;
    ci.subpassCount = 1;
    ci.pSubpasses = &sub;
    return step_ok(vkf.vkCreateRenderPass(o.device, &ci, nullptr, &o.rpass) == VK_SUCCESS, "render pass failed");
}

// Builds four set layouts, one pool and all the descriptor sets, then writes the image bindings.
// The sampler and the raw and VRAM views must already exist. The storage buffer bindings stay
// unwritten here, because create_render_targets makes the vertex buffers later and fills them in
// then.
bool create_descriptors() {
    Objects& o = s_vk.o;
    VkDescriptorSetLayoutBinding b0{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT,
                                    nullptr};
    VkDescriptorSetLayoutCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    ci.bindingCount = 1;
    ci.pBindings = &b0;
    if (!step_ok(vkf.vkCreateDescriptorSetLayout(o.device, &ci, nullptr, &o.dsl_blit) == VK_SUCCESS, "dsl blit"))
        return false;
    // The textured set also holds the textured vertices, which the vertex stage reads as storage.
    VkDescriptorSetLayoutBinding tex[2] = {
        b0, {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr}};
    ci.bindingCount = 2;
    ci.pBindings = tex;
    if (!step_ok(vkf.vkCreateDescriptorSetLayout(o.device, &ci, nullptr, &o.dsl_tex) == VK_SUCCESS, "dsl tex"))
        return false;
    VkDescriptorSetLayoutBinding pack[2] = {
        {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
    ci.bindingCount = 2;
    ci.pBindings = pack;
    if (!step_ok(vkf.vkCreateDescriptorSetLayout(o.device, &ci, nullptr, &o.dsl_pack) == VK_SUCCESS, "dsl pack"))
        return false;
    VkDescriptorSetLayoutBinding geo{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr};
    ci.bindingCount = 1;
    ci.pBindings = &geo;
    if (!step_ok(vkf.vkCreateDescriptorSetLayout(o.device, &ci, nullptr, &o.dsl_geo) == VK_SUCCESS, "dsl geo"))
        return false;

    // The textured and pack sets take one sampler each, which leaves 64 of the 66 for the blit
    // ring. Likewise 67 sets are the three fixed ones plus 64. A kBlitSetRing above 64 would need
    // both numbers raised. The two storage buffers belong to the geometry and textured sets.
    VkDescriptorPoolSize sizes[3] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 66},
                                     {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1},
                                     {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2}};
    VkDescriptorPoolCreateInfo pci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    pci.maxSets = 67;
    pci.poolSizeCount = 3;
    pci.pPoolSizes = sizes;
    if (!step_ok(vkf.vkCreateDescriptorPool(o.device, &pci, nullptr, &o.dpool) == VK_SUCCESS, "desc pool"))
        return false;

    // Sets come back in the order of the layouts passed in, so this order has to match the three
    // assignments from sets[] below.
    VkDescriptorSetLayout three[3] = {o.dsl_tex, o.dsl_pack, o.dsl_geo};
    VkDescriptorSet sets[3];
    VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    ai.descriptorPool = o.dpool;
    ai.descriptorSetCount = 3;
    ai.pSetLayouts = three;
    if (!step_ok(vkf.vkAllocateDescriptorSets(o.device, &ai, sets) == VK_SUCCESS, "desc set alloc")) return false;
    o.ds_tex = sets[0];
    o.ds_pack = sets[1];
    o.ds_geo = sets[2];
    VkDescriptorSetLayout ring[kBlitSetRing];
    std::fill(ring, ring + kBlitSetRing, o.dsl_blit);
    ai.descriptorSetCount = kBlitSetRing;
    ai.pSetLayouts = ring;
    if (!step_ok(vkf.vkAllocateDescriptorSets(o.device, &ai, o.ds_blit_ring) == VK_SUCCESS, "blit set alloc"))
        return false;

    // A descriptor names the layout the image will have when the shader runs. The raw image
    // therefore appears twice: read-only while textured drawing samples it, and GENERAL while the
    // pack shader writes it. Barriers have to move it between the two around a pack dispatch.
    VkDescriptorImageInfo raw_tex{o.samp, o.raw.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkDescriptorImageInfo vram_src{o.samp, o.vram.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkDescriptorImageInfo raw_store{VK_NULL_HANDLE, o.raw.view, VK_IMAGE_LAYOUT_GENERAL};
    VkWriteDescriptorSet w[3]{};
    // Sets the values shared by the writes. The third write then overrides the type and binding,
    // as it is a storage image at binding 1; the other two keep binding 0 from the zero
    // initialisation.
    for (auto& x : w) {
        x.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        x.descriptorCount = 1;
        x.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    }
    w[0].dstSet = o.ds_tex;
    w[0].pImageInfo = &raw_tex;
    w[1].dstSet = o.ds_pack;
    w[1].pImageInfo = &vram_src;
    w[2].dstSet = o.ds_pack;
    w[2].dstBinding = 1;
    w[2].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    w[2].pImageInfo = &raw_store;
    vkf.vkUpdateDescriptorSets(o.device, 3, w, 0, nullptr);
    return true;
}

// Declares a single push constant range starting at offset 0. vkCmdPushConstants must name the
// same stages as given here, so a layout made for vertex and fragment has to be pushed to both. A
// null dsl gives a layout without descriptor sets.
bool create_layout(VkDescriptorSetLayout dsl, VkShaderStageFlags stages, uint32_t push_bytes,
                   VkPipelineLayout* out, const char* line) {
    VkPushConstantRange pr{stages, 0, push_bytes};
    VkPipelineLayoutCreateInfo ci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    ci.setLayoutCount = dsl ? 1 : 0;
    ci.pSetLayouts = dsl ? &dsl : nullptr;
    ci.pushConstantRangeCount = 1;
    ci.pPushConstantRanges = &pr;
    return step_ok(vkf.vkCreatePipelineLayout(s_vk.o.device, &ci, nullptr, out) == VK_SUCCESS, line);
}

bool create_pack_pipeline() {
    Objects& o = s_vk.o;
    VkShaderModule m = make_module(k_spv_vk_pack_comp);
    if (!step_ok(m != VK_NULL_HANDLE, "pack module failed")) return false;
    VkComputePipelineCreateInfo ci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    ci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    ci.stage.module = m;
    ci.stage.pName = "main";
    ci.layout = o.pl_pack;
    const VkResult r = vkf.vkCreateComputePipelines(o.device, VK_NULL_HANDLE, 1, &ci, nullptr, &o.pack_pipe);
    // A shader module is needed only while a pipeline is being created, so it can go at once,
    // whether or not creation succeeded. The graphics modules are kept instead, because
    // get_pipeline may need them at any later time.
    vkf.vkDestroyShaderModule(o.device, m, nullptr);
    if (r != VK_SUCCESS) o.pack_pipe = VK_NULL_HANDLE;
    return step_ok(r == VK_SUCCESS, "pack pipeline failed");
}

}  // namespace

// Needs o.ds_format to be set. Transfer-destination usage is there for clear_ds_image, which
// clears with a transfer command and must run before the image is first used in the render pass.
bool make_ds_image(int w, int h, Image* out) {
    return make_image(s_vk.o.ds_format, w, h,
                      VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                      VK_IMAGE_ASPECT_STENCIL_BIT, out, true);
}

// Depth-stencil images are cleared once and then live in DEPTH_STENCIL_ATTACHMENT_OPTIMAL.
void clear_ds_image(VkCommandBuffer cb, VkImage img) {
    // The format combines depth and stencil in one image, and without separate layouts enabled a
    // transition has to cover both aspects, even though the renderer uses just the stencil.
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    // UNDEFINED lets the driver discard the old contents, which is fine because the clear follows
    // immediately. It also makes this barrier valid whatever layout the image was in.
    b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = img;
    b.subresourceRange = range;
    vkf.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr,
                             0, nullptr, 1, &b);
    VkClearDepthStencilValue zero{0.0f, 0};
    vkf.vkCmdClearDepthStencilImage(cb, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
    // The second barrier makes the clear finish and become visible before stencil tests read the
    // image. Without it the first draw could test against values that are not yet zero.
    b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.newLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    vkf.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT, 0, 0,
                             nullptr, 0, nullptr, 1, &b);
}

// The order of the views must match the attachment indices in create_render_pass: colour is 0,
// depth-stencil is 1. Neither view may be smaller than w x h. Failure is silent here, so the
// caller prints the line that suits its context.
bool make_framebuffer(VkImageView color, VkImageView depth_stencil, int w, int h, VkFramebuffer* out) {
    VkImageView views[2] = {color, depth_stencil};
    VkFramebufferCreateInfo fci{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    fci.renderPass = s_vk.o.rpass;
    fci.attachmentCount = 2;
    fci.pAttachments = views;
    fci.width = uint32_t(w);
    fci.height = uint32_t(h);
    fci.layers = 1;
    if (vkf.vkCreateFramebuffer(s_vk.o.device, &fci, nullptr, out) == VK_SUCCESS) return true;
    *out = VK_NULL_HANDLE;
    return false;
}

// Creates an image, binds device-local memory to it and optionally adds a view. *out is
// overwritten first, so it must not own anything. On failure it keeps what was already made, for
// destroy_image to release. The new image is in UNDEFINED layout and needs a transition before its
// first use.
bool make_image(VkFormat format, int w, int h, VkImageUsageFlags usage, VkImageAspectFlags aspect, Image* out,
                bool want_view) {
    Objects& o = s_vk.o;
    *out = Image{};
    VkImageCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ci.imageType = VK_IMAGE_TYPE_2D;
    ci.format = format;
    ci.extent = {uint32_t(w), uint32_t(h), 1};
    ci.mipLevels = 1;
    ci.arrayLayers = 1;
    ci.samples = VK_SAMPLE_COUNT_1_BIT;
    ci.tiling = VK_IMAGE_TILING_OPTIMAL;
    ci.usage = usage;
    ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (!step_ok(vkf.vkCreateImage(o.device, &ci, nullptr, &out->img) == VK_SUCCESS, "image create failed")) {
        out->img = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements req;
    vkf.vkGetImageMemoryRequirements(o.device, out->img, &req);
    const int type = find_memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = uint32_t(std::max(type, 0));
    const bool mem_ok = type >= 0 && vkf.vkAllocateMemory(o.device, &ai, nullptr, &out->mem) == VK_SUCCESS;
    if (!mem_ok) out->mem = VK_NULL_HANDLE;
    if (!step_ok(mem_ok, "image memory alloc failed")) return false;
    // Vulkan requires memory to be bound before a view of the image is created, so this must stay
    // ahead of the view step.
    vkf.vkBindImageMemory(o.device, out->img, out->mem, 0);
    if (!want_view) return true;
    VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vi.image = out->img;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = format;
    vi.subresourceRange = {aspect, 0, 1, 0, 1};
    if (!step_ok(vkf.vkCreateImageView(o.device, &vi, nullptr, &out->view) == VK_SUCCESS, "image view failed")) {
        out->view = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// Works on a partly built image, releasing the view before the image and the image before its
// memory. The GPU must have finished with it. Without a device it returns early and leaves the
// struct as it is.
void destroy_image(Image* im) {
    Objects& o = s_vk.o;
    if (!o.device) return;
    if (im->view) vkf.vkDestroyImageView(o.device, im->view, nullptr);
    if (im->img) vkf.vkDestroyImage(o.device, im->img, nullptr);
    if (im->mem) vkf.vkFreeMemory(o.device, im->mem, nullptr);
    *im = Image{};
}

// Builds everything that depends on the VRAM scale. It expects a device and an existing
// o.vram.img. The steps are ordered by need: views and sampler before descriptors, stencil format
// before render pass, render pass before framebuffer. A failed step returns at once with the
// earlier objects still in place, and destroy_render_targets can take down that partial state.
bool create_render_targets() {
    Objects& o = s_vk.o;
    const int s = s_vk.scale;
    // PS1 VRAM is 1024 x 512, so a scale of 4 gives 4096 x 2048 for the stencil and scratch
    // images. The raw and upload images below stay at native size.
    const int W = kVramW * s, H = kVramH * s;
    VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vi.image = o.vram.img;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = VK_FORMAT_R8G8B8A8_UNORM;
    vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (!step_ok(vkf.vkCreateImageView(o.device, &vi, nullptr, &o.vram.view) == VK_SUCCESS,
                 "vram image view failed")) {
        o.vram.view = VK_NULL_HANDLE;
        return false;
    }
    // An integer format hands the shader the exact 16 bits of each VRAM word instead of a
    // normalised colour. Storage usage is for the pack shader that writes this image, sampled
    // usage for textured drawing.
    if (!make_image(VK_FORMAT_R16_UINT, kVramW, kVramH,
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                        VK_IMAGE_USAGE_STORAGE_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &o.raw, true))
        return false;
    // Must come before both make_ds_image and create_render_pass: image and attachment description
    // read o.ds_format, and a framebuffer is valid only when they agree.
    o.ds_format = vk_choice_depth_format(format_attachable(VK_FORMAT_D24_UNORM_S8_UINT),
                                         format_attachable(VK_FORMAT_D32_SFLOAT_S8_UINT));
    if (!make_ds_image(W, H, &o.ds)) return false;
    if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, W, H, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &o.scratch, true))
        return false;
    if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, kVramW, kVramH,
                    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_ASPECT_COLOR_BIT, &o.up,
                    true))
        return false;

    // The clears are merely recorded here, so work_pending has to be set to show that the command
    // buffer holds commands not yet executed.
    VkCommandBuffer cb = work_cb();
    clear_color_to_zero(cb, &o.raw, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    clear_ds_image(cb, o.ds.img);
    o.work_pending = true;

    if (!create_render_pass()) return false;
    if (!step_ok(make_framebuffer(o.vram.view, o.ds.view, W, H, &o.fbo), "framebuffer failed")) return false;
    VkSamplerCreateInfo sci{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    // Nearest filtering is required for the raw image, since integer formats cannot be filtered
    // linearly. The blit sets share this sampler, so their draws get no hardware smoothing from it
    // either.
    sci.magFilter = sci.minFilter = VK_FILTER_NEAREST;
    sci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    sci.addressModeU = sci.addressModeV = sci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    if (!step_ok(vkf.vkCreateSampler(o.device, &sci, nullptr, &o.samp) == VK_SUCCESS, "sampler failed"))
        return false;
    if (!create_descriptors()) return false;
    if (!create_layout(o.dsl_geo, VK_SHADER_STAGE_VERTEX_BIT, kGeoPushBytes, &o.pl_geo, "pl geo") ||
        !create_layout(o.dsl_tex, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, kTexPushBytes,
                       &o.pl_tex, "pl tex") ||
        !create_layout(o.dsl_blit, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, kBlitPushBytes,
                       &o.pl_blit, "pl blit") ||
        !create_layout(o.dsl_pack, VK_SHADER_STAGE_COMPUTE_BIT, kPackPushBytes, &o.pl_pack, "pl pack"))
        return false;
    // These modules live as long as the render targets because pipelines are built on first use.
    // The six results are checked together afterwards, and destroy_render_targets skips the null
    // ones.
    o.sm_geo_v = make_module(k_spv_vk_geo_vert);
    o.sm_geo_f = make_module(k_spv_vk_geo_frag);
    o.sm_tex_v = make_module(k_spv_vk_tex_vert);
    o.sm_tex_f = make_module(k_spv_vk_tex_frag);
    o.sm_blit_v = make_module(k_spv_vk_blit_vert);
    o.sm_blit_f = make_module(k_spv_vk_blit_frag);
    if (!step_ok(o.sm_geo_v && o.sm_geo_f && o.sm_tex_v && o.sm_tex_f && o.sm_blit_v && o.sm_blit_f,
                 "shader module failed"))
        return false;
    if (!create_pack_pipeline()) return false;
    if (!create_buffer_mapped(kGeoBufferBytes, &o.vbuf, &o.vbuf_mem, &o.vbuf_map)) return false;
    if (!create_buffer_mapped(kTexBufferBytes, &o.tbuf, &o.tbuf_mem, &o.tbuf_map)) return false;
    // Each set covers its whole buffer, so it is written once and stays valid wherever in the
    // buffer a batch starts. This fills the bindings create_descriptors left open: 0 in the
    // geometry set, 1 in the textured set.
    const VkDescriptorBufferInfo vertices[2] = {{o.vbuf, 0, VK_WHOLE_SIZE}, {o.tbuf, 0, VK_WHOLE_SIZE}};
    VkWriteDescriptorSet w[2]{};
    for (int i = 0; i < 2; ++i) {
        w[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w[i].descriptorCount = 1;
        w[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        w[i].pBufferInfo = &vertices[i];
    }
    w[0].dstSet = o.ds_geo;
    w[1].dstSet = o.ds_tex;
    w[1].dstBinding = 1;
    vkf.vkUpdateDescriptorSets(o.device, 2, w, 0, nullptr);

    vk_gpu_sync_internal();
    // Reached only when each step above has succeeded. The batch and wide-image state is then
    // reset, so nothing from an earlier set of targets carries over.
    o.ready = true;
    o.geo = Batch{};
    o.geo.semi = -1;
    o.texb = Batch{};
    o.texb.semi = -1;
    // -1 stands for no current wide slot. Zero would not do as the empty mark, because it is a
    // valid slot index.
    o.wide_cur = -1;
    for (WideSlot& w : o.wide) w.base = -1;
    // Corners are inclusive, hence the minus one: for 1024 x 512 the rectangle runs from (0, 0) to
    // (1023, 511). Queueing all of VRAM and flushing it replaces the zeros of the clear with the
    // CPU's current contents.
    up_add(0, 0, kVramW - 1, kVramH - 1);
    flush_cpu_upload();
    return true;
}

// Releases what create_render_targets built, including after a failure halfway. The GPU must be
// idle, as Vulkan forbids destroying objects still in use. Handles are nulled so that a second
// call does nothing and a rebuild starts fresh. o.vram and its view are not touched here.
void destroy_render_targets() {
    Objects& o = s_vk.o;
    if (!o.device) return;
    // Pipelines refer to the render pass and layouts destroyed below. Emptying the slots makes
    // get_pipeline build new ones instead of returning a dead handle.
    for (VkPipeline& p : o.pipe_cache) {
        if (p) vkf.vkDestroyPipeline(o.device, p, nullptr);
        p = VK_NULL_HANDLE;
    }
    if (o.pack_pipe) vkf.vkDestroyPipeline(o.device, o.pack_pipe, nullptr);
    for (VkShaderModule* m : {&o.sm_geo_v, &o.sm_geo_f, &o.sm_tex_v, &o.sm_tex_f, &o.sm_blit_v, &o.sm_blit_f}) {
        if (*m) vkf.vkDestroyShaderModule(o.device, *m, nullptr);
        *m = VK_NULL_HANDLE;
    }
    for (VkPipelineLayout* l : {&o.pl_geo, &o.pl_tex, &o.pl_blit, &o.pl_pack}) {
        if (*l) vkf.vkDestroyPipelineLayout(o.device, *l, nullptr);
        *l = VK_NULL_HANDLE;
    }
    // Destroying the pool frees the sets allocated from it, so the textured, pack, geometry and
    // blit sets need no release of their own.
    if (o.dpool) vkf.vkDestroyDescriptorPool(o.device, o.dpool, nullptr);
    for (VkDescriptorSetLayout* l : {&o.dsl_tex, &o.dsl_blit, &o.dsl_pack, &o.dsl_geo}) {
        if (*l) vkf.vkDestroyDescriptorSetLayout(o.device, *l, nullptr);
        *l = VK_NULL_HANDLE;
    }
    if (o.samp) vkf.vkDestroySampler(o.device, o.samp, nullptr);
    // The framebuffer refers to the stencil view, so it goes before destroy_image releases that
    // view.
    if (o.fbo) vkf.vkDestroyFramebuffer(o.device, o.fbo, nullptr);
    if (o.rpass) vkf.vkDestroyRenderPass(o.device, o.rpass, nullptr);
    destroy_buffer_mapped(&o.vbuf, &o.vbuf_mem, &o.vbuf_map);
    destroy_buffer_mapped(&o.tbuf, &o.tbuf_mem, &o.tbuf_map);
    destroy_image(&o.raw);
    destroy_image(&o.ds);
    destroy_image(&o.scratch);
    destroy_image(&o.up);
    o.pack_pipe = VK_NULL_HANDLE;
    o.dpool = VK_NULL_HANDLE;
    o.samp = VK_NULL_HANDLE;
    o.fbo = VK_NULL_HANDLE;
    o.rpass = VK_NULL_HANDLE;
    o.ready = false;
}

// Turns the two mask settings into a stencil mode for get_pipeline and a reference value for the
// dynamic state. Without checking, mode 0 writes the reference, so set = 1 stores 1 and set = 0
// stores 0. With checking, the reference must be 0 because the test passes where the stored bit
// equals it; mode 1 then leaves the bit alone and mode 2 sets it.
void stencil_rule(int mask_set, int mask_check, int* mode, uint32_t* reference) {
    if (mask_check) {
        *mode = mask_set ? 2 : 1;
        *reference = 0;
    } else {
        *mode = 0;
        *reference = mask_set ? 1 : 0;
    }
}

// Hands out a descriptor set pointing at source. The view's image must be in
// SHADER_READ_ONLY_OPTIMAL when the draw executes, and the set is good for the current round of
// the ring.
VkDescriptorSet next_blit_set(VkImageView source) {
    Objects& o = s_vk.o;
    // A set must not be rewritten while recorded or running work still uses it, so each call takes
    // a fresh one. When the ring is used up, the sync has to finish that work and bring
    // ds_blit_idx back into range, since the next line indexes the ring without checking again.
    if (o.ds_blit_idx >= kBlitSetRing) vk_gpu_sync_internal();
    VkDescriptorSet set = o.ds_blit_ring[o.ds_blit_idx++];
    VkDescriptorImageInfo ii{o.samp, source, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = set;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w.pImageInfo = &ii;
    vkf.vkUpdateDescriptorSets(o.device, 1, &w, 0, nullptr);
    return set;
}

// Returns the cached pipeline for this combination or builds it on first request. The result may
// be null, so callers must be ready to skip the draw.
VkPipeline get_pipeline(int kind, int blend, int stencil_mode, int color_off) {
    Objects& o = s_vk.o;
    // Each factor leaves room for the smaller fields: two colour settings, three stencil modes and
    // up to ten blends per kind. Kind 1, blend 3, stencil mode 2, colour off gives 60 + 18 + 4 + 1
    // = 83. color_off must be exactly 0 or 1, because 2 would give the key of the next stencil
    // mode.
    const int key = kind * 60 + blend * 6 + stencil_mode * 2 + color_off;
    if (key < 0 || key >= kPipelineSlots) return VK_NULL_HANDLE;
    if (o.pipe_cache[key]) return o.pipe_cache[key];

    VkPipelineShaderStageCreateInfo stages[2]{};
    for (auto& st : stages) {
        st.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        st.pName = "main";
    }
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    VkPipelineLayout layout = o.pl_geo;
    VkVertexInputBindingDescription binding{0, 0, VK_VERTEX_INPUT_RATE_VERTEX};
    VkVertexInputAttributeDescription attrs[9]{};
    VkPipelineVertexInputStateCreateInfo vin{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    if (kind == kPipeGeo) {
        stages[0].module = o.sm_geo_v;
        stages[1].module = o.sm_geo_f;
        binding.stride = kGeoVertexBytes;
        // Two floats at byte 0 and four at byte 8, ending at byte 24. The vertex shader also reads
        // this buffer as storage, so a changed layout has to be followed there and in the code
        // that fills the buffer.
        attrs[0] = {0, 0, VK_FORMAT_R32G32_SFLOAT, 0};
        attrs[1] = {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 8};
        vin.vertexBindingDescriptionCount = 1;
        vin.pVertexBindingDescriptions = &binding;
        vin.vertexAttributeDescriptionCount = 2;
        vin.pVertexAttributeDescriptions = attrs;
    } else if (kind == kPipeTex) {
        stages[0].module = o.sm_tex_v;
        stages[1].module = o.sm_tex_f;
        layout = o.pl_tex;
        binding.stride = kTexVertexBytes;
        // The attributes are packed without gaps: each offset is the previous one plus its size,
        // such as 16 + 16 = 32, and the last float ends at byte 76. kTexVertexBytes must agree
        // with that end.
        attrs[0] = {0, 0, VK_FORMAT_R32G32_SFLOAT, 0};
        attrs[1] = {1, 0, VK_FORMAT_R32G32_SFLOAT, 8};
        attrs[2] = {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16};
        attrs[3] = {3, 0, VK_FORMAT_R32G32_SFLOAT, 32};
        attrs[4] = {4, 0, VK_FORMAT_R32G32_SFLOAT, 40};
        attrs[5] = {5, 0, VK_FORMAT_R32_SFLOAT, 48};
        attrs[6] = {6, 0, VK_FORMAT_R32_SFLOAT, 52};
        attrs[7] = {7, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 56};
        attrs[8] = {8, 0, VK_FORMAT_R32_SFLOAT, 72};
        vin.vertexBindingDescriptionCount = 1;
        vin.pVertexBindingDescriptions = &binding;
        vin.vertexAttributeDescriptionCount = 9;
        vin.pVertexAttributeDescriptions = attrs;
    } else {
        // Blits declare no vertex input, and their descriptor set is visible to the fragment stage
        // alone. The vertex shader is left with the vertex index and the push constants to place
        // its corners, so no vertex buffer needs binding.
        stages[0].module = o.sm_blit_v;
        stages[1].module = o.sm_blit_f;
        layout = o.pl_blit;
    }
    VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    // The counts are fixed here but the values are dynamic, so viewport, scissor and stencil
    // reference must be set in the command buffer before drawing.
    vp.viewportCount = 1;
    vp.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    // Culling is off so that triangles of either winding are drawn; front and back share one
    // stencil state for the same reason.
    rs.cullMode = VK_CULL_MODE_NONE;
    rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    rs.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineDepthStencilStateCreateInfo dss{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    // The test is enabled even in mode 0, where it cannot fail, because Vulkan writes stencil only
    // while the test is on. The depth test stays off from the zero initialisation.
    dss.stencilTestEnable = VK_TRUE;
    VkStencilOpState st{};
    st.failOp = VK_STENCIL_OP_KEEP;
    st.depthFailOp = VK_STENCIL_OP_KEEP;
    // Both masks limit comparison and writing to bit 0, so the stencil serves as a single mask bit
    // per pixel.
    st.compareMask = 1;
    st.writeMask = 1;
    if (stencil_mode == 0) {
        st.compareOp = VK_COMPARE_OP_ALWAYS;
        st.passOp = VK_STENCIL_OP_REPLACE;
    } else {
        st.compareOp = VK_COMPARE_OP_EQUAL;
        // Mode 2 passes where the bit is 0, and inverting it under the write mask gives 1. REPLACE
        // would not work here: it writes the reference, which is 0 for the comparison.
        st.passOp = stencil_mode == 1 ? VK_STENCIL_OP_KEEP : VK_STENCIL_OP_INVERT;
    }
    dss.front = dss.back = st;
    VkPipelineColorBlendAttachmentState cba{};
    // With colour off the draw changes just the stencil, which lets mask bits be updated without
    // touching the picture.
    cba.colorWriteMask = color_off ? 0
                                   : VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                                         VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    cb.attachmentCount = 1;
    cb.pAttachments = &cba;
    std::fill(cb.blendConstants, cb.blendConstants + 4, 1.0f);
    if (blend != 0) {
        cba.blendEnable = VK_TRUE;
        // Alpha is never mixed: factors one and zero store the fragment's own alpha in each blend
        // mode, while only the colour channels are combined.
        cba.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
        cba.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
        cba.alphaBlendOp = VK_BLEND_OP_ADD;
        cba.colorBlendOp = VK_BLEND_OP_ADD;
        switch (blend) {
        case 1:  // half background plus half foreground
            // Both sides are weighted by the constant 0.5, so a background of 200 and a foreground
            // of 100 give 150.
            cba.srcColorBlendFactor = cba.dstColorBlendFactor = VK_BLEND_FACTOR_CONSTANT_ALPHA;
            std::fill(cb.blendConstants, cb.blendConstants + 4, 0.5f);
            break;
        case 2:
            // A plain sum, clamped by the UNORM target: 200 + 100 is stored as 255.
            cba.srcColorBlendFactor = cba.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
            break;
        case 3:  // background minus foreground
            cba.srcColorBlendFactor = cba.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
            // REVERSE_SUBTRACT computes destination minus source; the ordinary SUBTRACT would swap
            // them. Negative results clamp to zero, so background 50 minus foreground 80 stores 0.
            cba.colorBlendOp = VK_BLEND_OP_REVERSE_SUBTRACT;
            break;
        default:  // background plus a quarter of the foreground
            // Only the source is scaled by the constant 0.25: background 100 and foreground 80
            // give 100 + 20 = 120.
            cba.srcColorBlendFactor = VK_BLEND_FACTOR_CONSTANT_ALPHA;
            cba.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
            std::fill(cb.blendConstants, cb.blendConstants + 4, 0.25f);
            break;
        }
    }
    // A dynamic stencil reference lets one mode 0 pipeline write either mask value, so the
    // reference does not have to be part of the cache key.
    const VkDynamicState dyn_states[3] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                          VK_DYNAMIC_STATE_STENCIL_REFERENCE};
    VkPipelineDynamicStateCreateInfo dyn{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dyn.dynamicStateCount = 3;
    dyn.pDynamicStates = dyn_states;
    VkGraphicsPipelineCreateInfo ci{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    ci.stageCount = 2;
    ci.pStages = stages;
    ci.pVertexInputState = &vin;
    ci.pInputAssemblyState = &ia;
    ci.pViewportState = &vp;
    ci.pRasterizationState = &rs;
    ci.pMultisampleState = &ms;
    ci.pDepthStencilState = &dss;
    ci.pColorBlendState = &cb;
    ci.pDynamicState = &dyn;
    ci.layout = layout;
    ci.renderPass = o.rpass;
    ci.subpass = 0;
    VkPipeline p = VK_NULL_HANDLE;
    // The test switch is checked first, so a forced failure never reaches the driver. A failure
    // leaves the cache slot empty, and the next request for the same key tries again and logs
    // again.
    const bool ok = !s_vk.fail_pipelines &&
                    vkf.vkCreateGraphicsPipelines(o.device, VK_NULL_HANDLE, 1, &ci, nullptr, &p) == VK_SUCCESS;
    if (!ok) {
        log_line("graphics pipeline create failed");
        return VK_NULL_HANDLE;
    }
    ++s_vk.pipeline_creations;
    o.pipe_cache[key] = p;
    return p;
}

}  // namespace vkr
