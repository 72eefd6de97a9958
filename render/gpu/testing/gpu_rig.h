#pragma once
// One device, its compositor pipeline and an offscreen target for GPU tests:
// draws a program record with bound layer textures and reads the target back.

#include <gtest/gtest.h>

#include <QImage>
#include <QVulkanInstance>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "render/gpu/gpu_device.h"
#include "render/gpu/layer_textures.h"
#include "render/gpu/offscreen_target.h"
#include "render/gpu/program_pipeline.h"
#include "render/gpu/render_host.h"

namespace vantrel::render::gpu::testing {

class GpuRig {
  public:
    // With a filter the Vulkan instance loads the validation layer and hands
    // every message to it from before the device exists.
    explicit GpuRig(GpuBackend backend = GpuBackend::Vulkan,
                    QVulkanInstance::DebugFilter validation = nullptr) {
        platform_ = GpuPlatform::create(backend, validation != nullptr);
        if (validation && platform_->vulkan_instance()) {
            platform_->vulkan_instance()->installDebugOutputFilter(validation);
        }
        auto device = GpuDevice::create(platform_->backend(), platform_.get());
        if (!device) return;
        device_ = std::move(*device);
        pipeline_ = std::make_unique<ProgramPreviewPipeline>(*device_);
    }
    ~GpuRig() {
        pipeline_.reset();
        device_.reset();
    }
    bool ok() const { return pipeline_ != nullptr; }
    QRhi* rhi() const { return device_->rhi(); }
    GpuDevice& device() { return *device_; }
    GpuPlatform& platform() { return *platform_; }
    ProgramPreviewPipeline& pipeline() { return *pipeline_; }
    const DeviceCapabilities& caps() const { return device_->capabilities(); }

    // Runs `record` inside one offscreen frame (uploads, prepasses).
    template <class F>
    bool frame(F&& record) {
        QRhiCommandBuffer* cb = nullptr;
        if (rhi()->beginOffscreenFrame(&cb) != QRhi::FrameOpSuccess) return false;
        record(cb);
        rhi()->endOffscreenFrame();
        return true;
    }

    // Uploads (through `upload`), composites `bytes` over the layers and reads
    // back; the layers of `may_fade` keep the fade's path.
    template <class Upload>
    // `as_frame`: the program taken as a view's frame takes it (a software
    // device's previous look while the new one is made).
    QImage composite(QSize size, const ProgramUniformBytes& bytes, Upload&& upload,
                     uint32_t may_fade = 0, bool as_frame = false) {
        OffscreenTarget target(rhi(), caps(), size);
        QRhiReadbackResult result;
        InstanceResources instance;
        frame([&](QRhiCommandBuffer* cb) {
            UploadContext ctx(rhi(), caps());
            std::array<BoundLayer, 4> layers = upload(ctx);
            ctx.submit(cb);
            QRhiResourceUpdateBatch* batch = rhi()->nextResourceUpdateBatch();
            program::ProgramUniforms uniforms;
            std::memcpy(static_cast<void*>(&uniforms), bytes.data(), bytes.size());
            pipeline_->update_instance(instance, false, layers, uniforms, true, batch, may_fade);
            cb->beginPass(target.render_target(), Qt::transparent, {1.0f, 0}, batch);
            QRhiGraphicsPipeline* p =
                as_frame ? pipeline_->composite_for_frame(target.spec(), instance)
                         : pipeline_->composite_pipeline(target.spec(), &instance.variant);
            pipeline_->draw_strip(cb, p, instance.bindings.get(), size);
            QRhiResourceUpdateBatch* rb = rhi()->nextResourceUpdateBatch();
            target.read_back(rb, &result);
            cb->endPass(rb);
        });
        return image_from_readback(result);
    }
    QImage composite(QSize size, const ProgramUniformBytes& bytes) {
        return composite(size, bytes, [](UploadContext&) { return std::array<BoundLayer, 4>{}; });
    }

  private:
    std::unique_ptr<GpuPlatform> platform_;
    std::unique_ptr<GpuDevice> device_;
    std::unique_ptr<ProgramPreviewPipeline> pipeline_;
};

// The backend the golden suites run on: Vulkan, or OpenGL ES when
// VANTREL_GPU_TEST_BACKEND is "gles" (CTest runs them once on each).
inline GpuBackend golden_backend() {
    const char* v = std::getenv("VANTREL_GPU_TEST_BACKEND");
    return v && std::string_view(v) == "gles" ? GpuBackend::OpenGles : GpuBackend::Vulkan;
}

// One rig for a whole suite: pipelines are built once.
class SharedRigSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { rig_ = new GpuRig(golden_backend()); }
    static void TearDownTestSuite() {
        delete rig_;
        rig_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(rig_->ok()) << "no " << backend_name(golden_backend()) << " device";
    }
    static inline GpuRig* rig_ = nullptr;
};

// The frame protocol on the Null backend: bookkeeping without pixels.
class NullDriverSuite : public ::testing::Test {
  protected:
    void SetUp() override {
        auto d = FrameDriver::create(GpuBackend::Null, nullptr);
        ASSERT_TRUE(d.has_value());
        driver_ = std::move(*d);
        view_ = driver_->add_offscreen_view(QSize(64, 64), {});
    }
    std::unique_ptr<FrameDriver> driver_;
    ViewId view_ = 0;
};

// A 16 × 16 offscreen view on a Vulkan frame driver of its own: a program is
// drawn until its read-back picture arrives.
class OffscreenProgramSuite : public ::testing::Test {
  protected:
    void SetUp() override {
        platform_ = GpuPlatform::create(GpuBackend::Vulkan);
        auto d = FrameDriver::create(platform_->backend(), platform_.get());
        ASSERT_TRUE(d.has_value());
        driver_ = std::move(*d);
        view_ =
            driver_->add_offscreen_view(QSize(16, 16), [this](QImage i) { last_ = std::move(i); });
    }
    QImage draw(const program::ProgramPreviewProgram& p) {
        last_ = {};
        // The readback arrives with a later frame.
        for (int n = 0; n < 4 && last_.isNull(); ++n) {
            driver_->set_inputs(view_, {p, {16, 16}, 1.0f});
            driver_->run_frame();
        }
        return last_;
    }
    std::unique_ptr<GpuPlatform> platform_;
    std::unique_ptr<FrameDriver> driver_;
    ViewId view_ = 0;
    QImage last_;
};

// The 8-bit code of linear light in an sRGB target.
inline int srgb_code(double linear) {
    linear = std::clamp(linear, 0.0, 1.0);
    const double s =
        linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return int(std::lround(s * 255));
}
inline double srgb_to_linear(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace vantrel::render::gpu::testing
