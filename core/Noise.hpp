#pragma once
// Coherent 2-D noise: `FastNoiseLite::GenNoiseSingle` gives one sample of
// single-octave noise by one of six published algorithms (OpenSimplex2, OpenSimplex2S,
// cellular, Perlin, cubic value, value), deterministic for equal seed, coordinates and
// settings, roughly within -1 to 1. The algorithms are written here from their published
// description; the lookup tables (NoiseTables.cpp) hold the published numbers.
//
// Threads: an instance is a plain 72-byte value of settings and every sampling function is
// const, reading only the instance and the constant tables. There is deliberately no
// process-wide instance that callers reconfigure before sampling: animations and camera
// shakes on different boards' threads each build or keep their own settings value (it
// costs nothing to construct on the stack) and sample through it, which gives the same
// numbers as a shared instance in the same configuration without any lock.
#include <cstdint>

class FastNoiseLite {
public:
    enum NoiseType : std::int32_t {
        NoiseType_OpenSimplex2 = 0,
        NoiseType_OpenSimplex2S = 1,
        NoiseType_Cellular = 2,
        NoiseType_Perlin = 3,
        NoiseType_ValueCubic = 4,
        NoiseType_Value = 5,
    };
    enum RotationType3D : std::int32_t {
        RotationType3D_None = 0,
        RotationType3D_ImproveXYPlanes = 1,
        RotationType3D_ImproveXZPlanes = 2,
    };
    enum FractalType : std::int32_t {
        FractalType_None = 0,
        FractalType_FBm = 1,
        FractalType_Ridged = 2,
        FractalType_PingPong = 3,
    };
    enum CellularDistanceFunction : std::int32_t {
        CellularDistanceFunction_Euclidean = 0,
        CellularDistanceFunction_EuclideanSq = 1,
        CellularDistanceFunction_Manhattan = 2,
        CellularDistanceFunction_Hybrid = 3,
    };
    enum CellularReturnType : std::int32_t {
        CellularReturnType_CellValue = 0,
        CellularReturnType_Distance = 1,
        CellularReturnType_Distance2 = 2,
        CellularReturnType_Distance2Add = 3,
        CellularReturnType_Distance2Sub = 4,
        CellularReturnType_Distance2Mul = 5,
        CellularReturnType_Distance2Div = 6,
    };
    enum DomainWarpType : std::int32_t {
        DomainWarpType_OpenSimplex2 = 0,
        DomainWarpType_OpenSimplex2Reduced = 1,
        DomainWarpType_BasicGrid = 2,
    };
    enum TransformType3D : std::int32_t {
        TransformType3D_None = 0,
        TransformType3D_ImproveXYPlanes = 1,
        TransformType3D_ImproveXZPlanes = 2,
        TransformType3D_DefaultOpenSimplex2 = 3,
    };

    // The published tables: Gradients2D 128 pairs, RandVecs2D 256 unit vectors.
    template <typename T>
    struct Lookup;

    FastNoiseLite() = default;
    explicit FastNoiseLite(std::int32_t seedValue) : seed(seedValue) {}

    void SetSeed(std::int32_t value) { seed = value; }
    void SetFrequency(float value) { frequency = value; }
    // Any value is kept; a type outside 0 to 5 samples as 0.
    void SetNoiseType(NoiseType value) {
        noiseType = value;
        updateTransformType3D();
    }
    void SetRotationType3D(RotationType3D value) {
        rotationType3D = value;
        updateTransformType3D();
    }
    void SetFractalType(FractalType value) { fractalType = value; }
    void SetFractalOctaves(std::int32_t value) {
        octaves = value;
        calculateFractalBounding();
    }
    void SetFractalLacunarity(float value) { lacunarity = value; }
    void SetFractalGain(float value) {
        gain = value;
        calculateFractalBounding();
    }
    void SetFractalWeightedStrength(float value) { weightedStrength = value; }
    void SetFractalPingPongStrength(float value) { pingPongStrength = value; }
    void SetCellularDistanceFunction(CellularDistanceFunction value) { cellularDistanceFunction = value; }
    void SetCellularReturnType(CellularReturnType value) { cellularReturnType = value; }
    void SetCellularJitter(float value) { cellularJitterModifier = value; }
    void SetDomainWarpType(DomainWarpType value) { domainWarpType = value; }
    void SetDomainWarpAmp(float value) { domainWarpAmp = value; }

    std::int32_t GetSeed() const { return seed; }
    float GetFrequency() const { return frequency; }
    NoiseType GetNoiseType() const { return noiseType; }
    TransformType3D GetTransformType3D() const { return transformType3D; }
    FractalType GetFractalType() const { return fractalType; }
    std::int32_t GetFractalOctaves() const { return octaves; }
    float GetFractalLacunarity() const { return lacunarity; }
    float GetFractalGain() const { return gain; }
    float GetFractalWeightedStrength() const { return weightedStrength; }
    float GetFractalBounding() const { return fractalBounding; }
    CellularDistanceFunction GetCellularDistanceFunction() const { return cellularDistanceFunction; }
    CellularReturnType GetCellularReturnType() const { return cellularReturnType; }
    float GetCellularJitter() const { return cellularJitterModifier; }

    // One sample of single-octave noise at (x, y), already scaled by the frequency and,
    // for the simplex types, skewed by the caller. Reads only this instance and the tables.
    float GenNoiseSingle(std::int32_t seedValue, float x, float y) const;

    // What the animation and camera-shake callers do around `GenNoiseSingle`: scale by the
    // frequency, skew for the simplex types, then one sample (fractal none) or the octave
    // sum of the fractal type, starting at this instance's seed.
    float GetNoise(float x, float y) const;

    // The callers' mapping of a key frame's noise kind: 0 OpenSimplex2, 2 cellular, 3
    // Perlin, 4 and 5 value. Returns false and leaves the type as it was for other kinds.
    bool SetNoiseKind(std::int32_t kind);

private:
    void updateTransformType3D();
    void calculateFractalBounding();
    void transformNoiseCoordinate(float& x, float& y) const;
    float genFractalFBm(float x, float y) const;
    float genFractalRidged(float x, float y) const;
    float genFractalPingPong(float x, float y) const;

    float singleOpenSimplex2(std::int32_t seedValue, float x, float y) const;
    float singleOpenSimplex2S(std::int32_t seedValue, float x, float y) const;
    float singleCellular(std::int32_t seedValue, float x, float y) const;
    float singlePerlin(std::int32_t seedValue, float x, float y) const;
    float singleValueCubic(std::int32_t seedValue, float x, float y) const;
    float singleValue(std::int32_t seedValue, float x, float y) const;

    // Eighteen 32-bit fields, in the published generator's order.
    std::int32_t seed = 1337;
    float frequency = 0.01f;
    NoiseType noiseType = NoiseType_OpenSimplex2;
    RotationType3D rotationType3D = RotationType3D_None;
    TransformType3D transformType3D = TransformType3D_DefaultOpenSimplex2;
    FractalType fractalType = FractalType_None;
    std::int32_t octaves = 3;
    float lacunarity = 2.0f;
    float gain = 0.5f;
    float weightedStrength = 0.0f;
    float pingPongStrength = 2.0f;
    float fractalBounding = 1.0f / 1.75f;
    CellularDistanceFunction cellularDistanceFunction = CellularDistanceFunction_EuclideanSq;
    CellularReturnType cellularReturnType = CellularReturnType_Distance;
    float cellularJitterModifier = 1.0f;
    DomainWarpType domainWarpType = DomainWarpType_OpenSimplex2;
    TransformType3D warpTransformType3D = TransformType3D_DefaultOpenSimplex2;
    float domainWarpAmp = 1.0f;
};

template <>
struct FastNoiseLite::Lookup<float> {
    static const float Gradients2D[256];
    static const float RandVecs2D[512];
};
