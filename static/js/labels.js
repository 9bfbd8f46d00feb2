// Names the service sends as data (metric keys, mode ids and categories, verdict words, method
// names), shown in the interface language. A name without an entry is shown readably as sent.

import { t, has, addTexts } from './i18n.js';

addTexts({
  // Alignment metrics (studio and results)
  m_processing_time_ms: ['Processing time (ms)', 'İşlem süresi (ms)'],
  m_method: ['Method', 'Yöntem'],
  m_strategy: ['Strategy', 'Strateji'],
  m_alignment_quality: ['Alignment quality', 'Hizalama kalitesi'],
  m_rotation_deg: ['Rotation (°)', 'Döndürme (°)'],
  m_scale_factor: ['Scale factor', 'Ölçek katsayısı'],
  m_scale_x: ['Scale x', 'Ölçek x'],
  m_scale_y: ['Scale y', 'Ölçek y'],
  m_translation_x: ['Shift x (px)', 'Kayma x (piksel)'],
  m_translation_y: ['Shift y (px)', 'Kayma y (piksel)'],
  m_ecc_refined: ['ECC refined', 'ECC ile iyileştirildi'],
  m_ecc_cc: ['ECC correlation', 'ECC korelasyonu'],
  m_lighting_delta: ['Lighting difference', 'Aydınlatma farkı'],
  m_similarity: ['Similarity (%)', 'Benzerlik (%)'],
  m_raw_similarity: ['Raw similarity', 'Ham benzerlik'],
  m_area_ratio: ['Area ratio', 'Alan oranı'],
  m_area_percent: ['Area (%)', 'Alan (%)'],
  m_ref_crop: ['Reference crop', 'Referans kırpması'],
  m_sample_crop: ['Sample crop', 'Numune kırpması'],
  m_crop_size: ['Crop size', 'Kırpma boyutu'],
  m_original_size: ['Original size', 'Özgün boyut'],
  m_low_similarity: ['Low similarity', 'Düşük benzerlik'],
  m_good_matches: ['Good matches', 'İyi eşleşmeler'],
  m_inliers: ['Inliers', 'Tutarlı eşleşmeler'],
  m_transform_matrix: ['Transform matrix', 'Dönüşüm matrisi'],
  m_correlation_coefficient: ['Correlation coefficient', 'Korelasyon katsayısı'],
  m_motion_type: ['Motion type', 'Hareket türü'],
  m_reason: ['Reason', 'Neden'],
  // Metric values that are words
  v_template: ['template', 'şablon'],
  v_feature: ['feature', 'öznitelik'],
  v_ecc_fallback: ['ECC fallback', 'ECC yedeği'],
  // Mode ids and categories
  mode_direct: ['Direct Pixel', 'Doğrudan Piksel'],
  mode_ai_smart_match: ['AI SmartMatch', 'AI SmartMatch'],
  mode_bestch: ['BESTCH', 'BESTCH'],
  cat_baseline: ['Baseline', 'Temel'],
  cat_ai: ['AI-assisted', 'Yapay zekâ destekli'],
  // Structural difference verdicts
  sv_IDENTICAL: ['IDENTICAL', 'AYNI'],
  sv_VERY_SIMILAR: ['VERY SIMILAR', 'ÇOK BENZER'],
  sv_SIMILAR: ['SIMILAR', 'BENZER'],
  sv_DIFFERENT: ['DIFFERENT', 'FARKLI'],
  // Pattern methods as the reply names them
  // Method labels of the scores (colour and pattern)
  'ml_DeltaEP2000%': ['DeltaEP2000%', 'ΔE2000 %'],
  ml_CSI: ['CSI', 'RBE'],
  ml_CSI2000: ['CSI2000', 'RBE2000'],
  'ml_Composite (All)': ['Composite (All)', 'Bileşik (Tümü)'],
  'ml_Structural SSIM': ['Structural SSIM', 'Yapısal SSIM'],
  'ml_Gradient Similarity': ['Gradient Similarity', 'Gradyan benzerliği'],
  'ml_Phase Correlation': ['Phase Correlation', 'Faz korelasyonu'],
  'ml_Structural Match': ['Structural Match', 'Yapısal eşleşme'],
  'pm_Structural SSIM': ['Structural SSIM', 'Yapısal SSIM'],
  'pm_Gradient Similarity': ['Gradient Similarity', 'Gradyan benzerliği'],
  'pm_Phase Correlation': ['Phase Correlation', 'Faz korelasyonu'],
  'pm_Structural Match': ['Structural Match', 'Yapısal eşleşme'],
  // Texture properties
  g_contrast: ['Contrast', 'Kontrast'],
  g_dissimilarity: ['Dissimilarity', 'Farklılık'],
  g_homogeneity: ['Homogeneity', 'Homojenlik'],
  g_energy: ['Energy', 'Enerji'],
  g_correlation: ['Correlation', 'Korelasyon'],
  g_ASM: ['Angular second moment', 'Açısal ikinci moment (ASM)'],
  // Thesis and delete messages of the service and the bridge
  thesis_done_n: ['{n}/3 techniques completed successfully', '{n}/3 teknik başarıyla tamamlandı'],
  thesis_deleted: ['Thesis database deleted successfully', 'Tez veritabanı başarıyla silindi'],
  thesis_none: ['Thesis database folder does not exist', 'Tez veritabanı klasörü yok'],
  thesis_ok: ['OK', 'Tamam'],
});

/** A name of `group` ("m", "mode", "cat", "sv", "pm", "g") in the interface language. */
export function label(group, name) {
  const raw = String(name ?? '');
  const key = `${group}_${group === 'sv' ? raw.replace(/ /g, '_') : raw}`;
  return has(key) ? t(key) : raw.replace(/_/g, ' ');
}

/** A message of the thesis run or its deletion in the interface language. */
export function thesisMessage(text) {
  const m = /^(\d+)\/3 techniques completed successfully$/.exec(text || '');
  if (m) return t('thesis_done_n', { n: m[1] });
  if (text === 'Thesis database deleted successfully') return t('thesis_deleted');
  if (text === 'Thesis database folder does not exist') return t('thesis_none');
  return text || '';
}
