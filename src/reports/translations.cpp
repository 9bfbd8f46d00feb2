/*
 * Turns a key, a verdict or a method label into the English or Turkish wording shown in reports
 * and in the window. Two constant arrays feed tables built on first use; table() picks one of
 * them, or the recommendations table, by domain. A Translator fixes language, domain and the
 * switch for full Turkish once. Its keyed lookups meet in text_of, which finds the row, picks the
 * column, strips English glosses when all text is to be Turkish, and handles missing keys. status
 * and decision bypass text_of and read the report table directly.
 */
#include "reports/translations.hpp"

#include <cctype>
#include <utility>

#include "reports/text_table.hpp"

namespace tintora::reports {

namespace {

// One flat table; the grouping comments are for reading only.
constexpr BilingualText kEntries[] = {
    // Report titles and document fields
    {"report_title", "Quality Control Report", "Kalite Kontrol Raporu"},
    {"color_report_title", "Color Analysis Report", "Renk Analizi Raporu"},
    {"pattern_report_title", "Pattern Analysis Report", "Desen Analizi Raporu"},
    {"single_image_title", "Single Image Analysis Report", "Tek Görüntü Analiz Raporu"},
    {"config_report_title", "Configuration Receipt", "Yapılandırma Belgesi"},
    {"generated_on", "Generated on", "Oluşturulma Tarihi"},
    {"operator", "Operator", "Operatör"},
    {"report_id", "Report ID", "Rapor Kimliği"},
    {"software_version", "Software Version", "Yazılım Sürümü"},
    {"page", "Page", "Sayfa"},
    {"of", "of", "/"},
    {"confidential", "Confidential", "Gizli"},
    // Sections, statuses and table words
    {"summary", "Summary", "Özet"},
    {"details", "Details", "Detaylar"},
    {"conclusion", "Conclusion", "Sonuç"},
    {"recommendations", "Recommendations", "Öneriler"},
    {"pass", "PASS", "GEÇTİ"},
    {"fail", "FAIL", "KALDI"},
    {"conditional", "CONDITIONAL", "KOŞULLU"},
    {"status", "Status", "Durum"},
    {"result", "Result", "Sonuç"},
    {"value", "Value", "Değer"},
    {"threshold", "Threshold", "Eşik"},
    {"reference", "Reference", "Referans"},
    {"sample", "Sample", "Numune"},
    {"difference", "Difference", "Fark"},
    {"score", "Score", "Skor"},
    {"overall", "Overall", "Genel"},
    {"region", "Region", "Bölge"},
    {"point", "Point", "Nokta"},
    {"average", "Average", "Ortalama"},
    {"minimum", "Minimum", "Minimum"},
    {"maximum", "Maximum", "Maksimum"},
    {"std_dev", "Std. Deviation", "Std. Sapma"},
    {"notes", "Notes", "Notlar"},
    {"warning", "Warning", "Uyarı"},
    {"info", "Information", "Bilgi"},
    // Colour analysis
    {"color_analysis", "Color Analysis", "Renk Analizi"},
    {"color_difference", "Color Difference", "Renk Farkı"},
    {"delta_e", "Delta E", "Delta E (ΔE)"},
    {"color_spaces", "Color Spaces", "Renk Uzayları"},
    {"rgb_values", "RGB Values", "RGB Değerleri"},
    {"lab_values", "L*a*b* Values", "L*a*b* Değerleri"},
    {"xyz_values", "XYZ Values", "XYZ Değerleri"},
    {"cmyk_values", "CMYK Values", "CMYK Değerleri"},
    {"color_metrics", "Color Metrics", "Renk Metrikleri"},
    {"diff_metrics", "Difference Metrics", "Fark Metrikleri"},
    {"illuminant", "Illuminant", "Aydınlatma (Illuminant)"},
    {"illuminant_analysis", "Illuminant Analysis", "Aydınlatma Analizi"},
    {"primary_illuminant", "Primary Illuminant", "Birincil Aydınlatma"},
    {"color_similarity_index", "Color Similarity Index", "Renk Benzerlik Endeksi (CSI)"},
    {"csi", "CSI", "RBE"},
    {"pass_threshold", "Pass Threshold", "Geçiş Eşiği"},
    {"conditional_threshold", "Conditional Threshold", "Koşullu Eşik"},
    {"global_acceptance", "Global Acceptance", "Genel Kabul"},
    {"regional_analysis", "Regional Analysis", "Bölgesel Analiz"},
    {"sampling_points", "Sampling Points", "Örnekleme Noktaları"},
    {"color_swatch", "Color Swatch", "Renk Örneği (Swatch)"},
    {"visual_comparison", "Visual Comparison", "Görsel Karşılaştırma"},
    {"spectral_proxy", "Spectral Proxy", "Spektral Vekil (Spectral Proxy)"},
    {"detailed_statistics", "Detailed Statistics", "Detaylı İstatistikler"},
    {"visualizations", "Visualizations", "Görselleştirmeler"},
    {"visual_diff", "Visual Difference", "Görsel Fark"},
    {"ref_color", "Reference Color", "Referans Rengi"},
    {"sample_color", "Sample Color", "Numune Rengi"},
    {"lightness", "Lightness", "Parlaklık (Lightness)"},
    {"chroma", "Chroma", "Doygunluk (Chroma)"},
    {"hue", "Hue", "Ton (Hue)"},
    {"red", "Red", "Kırmızı"},
    {"green", "Green", "Yeşil"},
    {"blue", "Blue", "Mavi"},
    // Pattern analysis
    {"pattern_analysis", "Pattern Analysis", "Desen Analizi"},
    {"structural_similarity", "Structural Similarity", "Yapısal Benzerlik (Structural Similarity)"},
    {"gradient_similarity", "Gradient Similarity", "Gradyan Benzerliği (Gradient Similarity)"},
    {"phase_correlation", "Phase Correlation", "Faz Korelasyonu (Phase Correlation)"},
    {"structural_difference", "Structural Difference", "Yapısal Fark (Structural Difference)"},
    {"similarity_score", "Similarity Score", "Benzerlik Skoru"},
    {"change_percentage", "Change Percentage", "Değişim Yüzdesi"},
    {"total_pixels", "Total Pixels", "Toplam Piksel"},
    {"changed_pixels", "Changed Pixels", "Değişen Piksel"},
    {"method_results", "Method Results", "Yöntem Sonuçları"},
    {"composite_analysis", "Composite Analysis", "Bileşik Analiz (Composite Analysis)"},
    {"boundary_analysis", "Boundary Analysis", "Sınır Analizi (Boundary Analysis)"},
    {"texture_analysis", "Texture Analysis", "Doku Analizi (Texture Analysis)"},
    {"edge_detection", "Edge Detection", "Kenar Algılama (Edge Detection)"},
    {"frequency_analysis", "Frequency Analysis", "Frekans Analizi (Frequency Analysis)"},
    // Single-image analysis
    {"single_image_analysis", "Single Image Analysis", "Tek Görüntü Analizi"},
    {"color_measurement", "Color Measurement", "Renk Ölçümü"},
    {"measurement_points", "Measurement Points", "Ölçüm Noktaları"},
    {"spectral_analysis", "Spectral Analysis", "Spektral Analiz"},
    {"color_distribution", "Color Distribution", "Renk Dağılımı"},
    {"dominant_colors", "Dominant Colors", "Baskın Renkler"},
    {"color_histogram", "Color Histogram", "Renk Histogramı"},
    // Batch analysis and shade sorting
    {"batch_summary_title", "Batch Summary", "Parti Özeti"},
    {"batch_id", "Batch ID", "Parti Kimliği"},
    {"batch_standard", "Standard", "Standart"},
    {"batch_pieces", "Pieces", "Parçalar"},
    {"batch_piece", "Piece", "Parça"},
    {"batch_file", "File", "Dosya"},
    {"batch_decision", "Decision", "Karar"},
    {"batch_mean_de00", "Mean ΔE00", "Ortalama ΔE00"},
    {"batch_shade_number", "Shade No.", "Ton No."},
    {"batch_shade_group", "Shade Group", "Ton Grubu"},
    {"batch_counts", "Decisions", "Kararlar"},
    {"batch_errors", "Error", "Hata"},
    {"batch_tolerance", "Shade group tolerance", "Ton grubu toleransı"},
    {"batch_scatter_title", "Color Differences of the Pieces", "Parçaların Renk Farkları"},
    {"batch_lightness_by_piece", "ΔL* by piece", "Parçaya göre ΔL*"},
    {"batch_no_pieces_measured", "No piece could be measured.", "Hiçbir parça ölçülemedi."},
    {"batch_grouping_rule",
     "Shade groups: each piece is placed at the standard's CIELAB plus its own mean difference; "
     "the "
     "pieces are taken in order of their ΔE CMC(2:1) to the standard; each joins "
     "the nearest group whose centre (the mean CIELAB of its pieces) lies within the tolerance, "
     "otherwise it opens a new group. Groups are named A, B, C… by their centre's distance to the "
     "standard.",
     "Ton grupları: her parça, standardın CIELAB değerine kendi ortalama farkı eklenerek "
     "konumlandırılır; parçalar standarda olan ΔE CMC(2:1) farklarına göre sırayla ele alınır; her "
     "parça, merkezi (parçalarının ortalama CIELAB değeri) tolerans içinde kalan en yakın gruba "
     "katılır, yoksa yeni bir grup açar. Gruplar, merkezlerinin standarda uzaklığına göre A, B, C… "
     "olarak adlandırılır."},
    // Configuration
    {"configuration_settings", "Configuration Settings", "Yapılandırma Ayarları"},
    {"analysis_parameters", "Analysis Parameters", "Analiz Parametreleri"},
    {"threshold_settings", "Threshold Settings", "Eşik Ayarları"},
    {"illuminant_settings", "Illuminant Settings", "Aydınlatma Ayarları (Illuminant Settings)"},
    {"enabled", "Enabled", "Etkin"},
    {"disabled", "Disabled", "Devre Dışı"},
    {"region_shape", "Region Shape", "Bölge Şekli"},
    {"circle", "Circle", "Daire"},
    {"square", "Square", "Kare"},
    {"rectangle", "Rectangle", "Dikdörtgen"},
    {"diameter", "Diameter", "Çap"},
    {"width", "Width", "Genişlik"},
    {"height", "Height", "Yükseklik"},
    {"timezone_offset", "Timezone Offset", "Saat Dilimi Farkı"},
    // Verdicts and tolerance words
    {"excellent_match", "Excellent match - colors are virtually identical",
     "Mükemmel eşleşme - renkler neredeyse aynı"},
    {"good_match", "Good match - acceptable color difference",
     "İyi eşleşme - kabul edilebilir renk farkı"},
    {"marginal_match", "Marginal match - noticeable color difference",
     "Marjinal eşleşme - fark edilir renk farkı"},
    {"poor_match", "Poor match - significant color difference",
     "Zayıf eşleşme - önemli renk farkı"},
    {"no_match", "No match - colors are distinctly different",
     "Eşleşme yok - renkler belirgin şekilde farklı"},
    {"within_tolerance", "Within Tolerance", "Tolerans İçinde"},
    {"outside_tolerance", "Outside Tolerance", "Tolerans Dışında"},
    {"requires_review", "Requires Review", "İnceleme Gerektirir"},
    {"approved", "APPROVED", "ONAYLANDI"},
    {"rejected", "REJECTED", "REDDEDİLDİ"},
    // Cover, document control and decisions
    {"cover_subtitle", "Professional Quality Control Solutions",
     "Profesyonel Kalite Kontrol Çözümleri"},
    {"cover_company", "Corvanta", "Corvanta"},
    {"color_kit_subtitle", "Professional Color Analysis Solutions",
     "Profesyonel Renk Analizi Çözümleri"},
    {"pattern_kit_subtitle", "Professional Pattern Analysis Solutions",
     "Profesyonel Desen Analizi Çözümleri"},
    {"analysis_date", "Analysis Date", "Analiz Tarihi"},
    {"analysis_time", "Analysis Time", "Analiz Saati"},
    {"document_id", "Document ID", "Belge Kimliği"},
    {"prepared_by", "Prepared By", "Hazırlayan"},
    {"reviewed_by", "Reviewed By", "İnceleyen"},
    {"approved_by", "Approved By", "Onaylayan"},
    {"footer_confidential", "Confidential – for internal quality control use only",
     "Gizli – yalnızca şirket içi kalite kontrol kullanımı içindir"},
    {"footer_generated", "Generated by Tintora", "Tintora tarafından oluşturuldu"},
    {"all_rights_reserved", "All Rights Reserved", "Tüm Hakları Saklıdır"},
    {"executive_summary", "Executive Summary", "Yönetici Özeti"},
    {"analysis_overview", "Analysis Overview", "Analize Genel Bakış"},
    {"key_findings", "Key Findings", "Temel Bulgular"},
    {"final_decision", "Final Decision", "Nihai Karar"},
    {"review", "REVIEW", "İNCELEME"},
    // Colour quality and statistics vocabulary
    {"color_quality_assessment", "Color Quality Assessment", "Renk Kalitesi Değerlendirmesi"},
    {"color_consistency", "Color Consistency", "Renk Tutarlılığı"},
    {"color_accuracy", "Color Accuracy", "Renk Doğruluğu"},
    {"color_uniformity", "Color Uniformity", "Renk Homojenliği"},
    {"color_deviation", "Color Deviation", "Renk Sapması"},
    {"acceptable_range", "Acceptable Range", "Kabul Edilebilir Aralık"},
    {"measured_value", "Measured Value", "Ölçülen Değer"},
    {"target_value", "Target Value", "Hedef Değer"},
    {"tolerance_range", "Tolerance Range", "Tolerans Aralığı"},
    {"color_space", "Color Space", "Renk Uzayı (Color Space)"},
    {"reference_image", "Reference Image", "Referans Görüntü"},
    {"sample_image", "Sample Image", "Numune Görüntü"},
    {"color_difference_map", "Color Difference Map", "Renk Farkı Haritası"},
    {"heatmap", "Heatmap", "Isı Haritası (Heatmap)"},
    {"legend", "Legend", "Gösterge (Legend)"},
    {"scale", "Scale", "Ölçek"},
    {"statistical_analysis", "Statistical Analysis", "İstatistiksel Analiz"},
    {"mean", "Mean", "Ortalama (Mean)"},
    {"median", "Median", "Medyan (Median)"},
    {"mode", "Mode", "Mod (Mode)"},
    {"variance", "Variance", "Varyans (Variance)"},
    {"standard_deviation", "Standard Deviation", "Standart Sapma (Standard Deviation)"},
    {"range", "Range", "Aralık (Range)"},
    {"count", "Count", "Sayı"},
    {"total", "Total", "Toplam"},
    {"percentage", "Percentage", "Yüzde"},
    // Pattern quality vocabulary
    {"pattern_quality_assessment", "Pattern Quality Assessment", "Desen Kalitesi Değerlendirmesi"},
    {"pattern_consistency", "Pattern Consistency", "Desen Tutarlılığı"},
    {"pattern_accuracy", "Pattern Accuracy", "Desen Doğruluğu"},
    {"pattern_alignment", "Pattern Alignment", "Desen Hizalaması"},
    {"pattern_repeat", "Pattern Repeat", "Desen Tekrarı (Pattern Repeat)"},
    {"pattern_distortion", "Pattern Distortion", "Desen Bozulması (Pattern Distortion)"},
    {"structural_integrity", "Structural Integrity", "Yapısal Bütünlük"},
    {"texture_quality", "Texture Quality", "Doku Kalitesi"},
    {"edge_sharpness", "Edge Sharpness", "Kenar Keskinliği (Edge Sharpness)"},
    {"contrast_ratio", "Contrast Ratio", "Kontrast Oranı (Contrast Ratio)"},
    {"brightness_uniformity", "Brightness Uniformity",
     "Parlaklık Homojenliği (Brightness Uniformity)"},
    // General terms, decision sentences and units
    {"method", "Method", "Yöntem"},
    {"algorithm", "Algorithm", "Algoritma"},
    {"technique", "Technique", "Teknik"},
    {"approach", "Approach", "Yaklaşım"},
    {"parameter", "Parameter", "Parametre"},
    {"setting", "Setting", "Ayar"},
    {"description", "Description", "Açıklama"},
    {"unit", "Unit", "Birim"},
    {"criteria", "Criteria", "Kriterler"},
    {"evaluation", "Evaluation", "Değerlendirme"},
    {"decision_accept", "The sample meets the quality requirements and is accepted.",
     "Numune kalite gereksinimlerini karşılamaktadır ve kabul edilmiştir."},
    {"decision_reject", "The sample does not meet the quality requirements and is rejected.",
     "Numune kalite gereksinimlerini karşılamamaktadır ve reddedilmiştir."},
    {"decision_conditional", "The sample is near the quality limits and is accepted conditionally.",
     "Numune kalite sınırlarına yakındır ve koşullu olarak kabul edilmiştir."},
    {"rec_accept", "Proceed with production and keep routine monitoring.",
     "Üretime devam edin ve rutin izlemeyi sürdürün."},
    {"rec_reject", "Stop the batch, find the root cause and re-test after corrective action.",
     "Partiyi durdurun, kök nedeni bulun ve düzeltici faaliyetten sonra yeniden test edin."},
    {"rec_conditional", "Increase inspection frequency and verify the next batch before release.",
     "Muayene sıklığını artırın ve sonraki partiyi sevkiyattan önce doğrulayın."},
    {"image", "Image", "Görüntü"},
    {"images", "Images", "Görüntüler"},
    {"comparison", "Comparison", "Karşılaştırma"},
    {"analysis", "Analysis", "Analiz"},
    {"report", "Report", "Rapor"},
    {"date", "Date", "Tarih"},
    {"time", "Time", "Saat"},
    {"version", "Version", "Sürüm"},
    {"type", "Type", "Tür"},
    {"name", "Name", "Ad"},
    {"id", "ID", "Kimlik (ID)"},
    {"number", "Number", "Numara"},
    {"index", "Index", "Endeks"},
    {"level", "Level", "Seviye"},
    {"grade", "Grade", "Derece"},
    {"class", "Class", "Sınıf"},
    {"category", "Category", "Kategori"},
    {"group", "Group", "Grup"},
    {"batch", "Batch", "Parti"},
    {"lot", "Lot", "Lot"},
    {"serial", "Serial", "Seri No"},
    {"pixels", "Pixels", "Piksel"},
    {"percent", "Percent", "Yüzde"},
    {"degrees", "Degrees", "Derece"},
    {"points", "Points", "Noktalar"},
    {"units", "Units", "Birimler"},
    {"view", "View", "Görüntüle"},
    {"download", "Download", "İndir"},
    {"print", "Print", "Yazdır"},
    {"save", "Save", "Kaydet"},
    {"export", "Export", "Dışa Aktar"},
    // Settings receipt
    {"color_unit_settings", "COLOR UNIT SETTINGS", "RENK BİRİMİ AYARLARI"},
    {"pattern_unit_settings", "PATTERN UNIT SETTINGS", "DESEN BİRİMİ AYARLARI"},
    {"single_image_unit_settings", "SINGLE IMAGE UNIT SETTINGS", "TEK GÖRÜNTÜ BİRİMİ AYARLARI"},
    {"report_sections", "REPORT SECTIONS", "RAPOR BÖLÜMLERİ"},
    {"processed_images_log", "PROCESSED IMAGES LOG", "İŞLENEN GÖRÜNTÜLER KAYDI"},
    {"analysis_results", "Analysis Results", "Analiz Sonuçları"},
    {"no_images_recorded", "No images recorded.", "Kayıtlı görüntü yok."},
    {"decision", "DECISION", "KARAR"},
    {"color_score", "Color Score", "Renk Skoru"},
    {"pattern_score", "Pattern Score", "Desen Skoru"},
    {"overall_score", "Overall Score", "Genel Skor"},
    {"status_label", "STATUS", "DURUM"},
    {"complete", "COMPLETE", "TAMAMLANDI"},
    {"accept", "ACCEPT", "KABUL"},
    {"reject", "REJECT", "RED"},
    {"pending", "PENDING", "BEKLİYOR"},
    {"sampling_mode", "Sampling Mode", "Örnekleme Modu"},
    {"sampling_count", "Sampling Count", "Örnekleme Sayısı"},
    {"sampling_seed", "Sampling Seed", "Örnekleme Tohumu"},
    {"cond_threshold", "Cond Threshold", "Koşullu Eşik"},
    {"global_thresh", "Global Thresh", "Genel Eşik"},
    {"csi_good", "CSI Good", "RBE İyi"},
    {"csi_warn", "CSI Warn", "RBE Uyarı"},
    {"ssim_pass", "SSIM Pass", "SSIM Geçiş"},
    {"ssim_cond", "SSIM Cond", "SSIM Koşullu"},
    {"grad_pass", "Grad Pass", "Gradyan Geçiş"},
    {"grad_cond", "Grad Cond", "Gradyan Koşullu"},
    {"phase_pass", "Phase Pass", "Faz Geçiş"},
    {"phase_cond", "Phase Cond", "Faz Koşullu"},
    {"structural_pass", "Structural Pass", "Yapısal Geçiş"},
    {"structural_cond", "Structural Cond", "Yapısal Koşullu"},
    {"color_unit", "Color Unit", "Renk Birimi"},
    {"pattern_unit", "Pattern Unit", "Desen Birimi"},
    {"single_image_unit", "Single Image Unit", "Tek Görüntü Birimi"},
    {"rgb", "RGB", "RGB"},
    {"lab", "L*a*b*", "L*a*b*"},
    {"xyz", "XYZ", "XYZ"},
    {"cmyk", "CMYK", "CMYK"},
    {"stats", "Statistics", "İstatistikler"},
    {"detailed_lab", "Detailed Lab", "Detaylı Lab"},
    {"spectral", "Spectral Data", "Spektral Veri"},
    {"csi_under_heatmap", "CSI under Heatmap", "Isı Haritası Altında RBE"},
    {"recommendations_color", "Recommendations", "Öneriler"},
    {"ssim", "SSIM", "SSIM"},
    {"gradient", "Gradient Sim", "Gradyan Benzerliği"},
    {"phase", "Phase Corr", "Faz Korelasyonu"},
    {"structural", "Structural Diff", "Yapısal Fark"},
    {"gradient_boundary", "Grad Boundary", "Gradyan Sınırı"},
    {"phase_boundary", "Phase Boundary", "Faz Sınırı"},
    {"recommendations_pattern", "Recommendations", "Öneriler"},
    {"fourier", "Fourier Analysis", "Fourier Analizi"},
    {"glcm", "GLCM Texture", "GLCM Doku"},
    {"histograms", "Histograms", "Histogramlar"},
    {"random", "random", "rastgele"},
    {"manual", "manual", "manuel"},
    {"report_language", "Report Language", "Rapor Dili"},
    {"test_illuminants", "Test Illuminants", "Test Aydınlatmaları"},
    {"pattern_global_threshold", "Pattern Global Threshold", "Desen Genel Eşik"},
    {"general_settings", "General Settings", "Genel Ayarlar"},
    // Scoring methods
    {"color_scoring_method", "Color Scoring Method", "Renk Puanlama Yöntemi"},
    {"delta_e_2000", "Delta E 2000", "Delta E 2000"},
    {"csi_method", "CSI (Color Similarity Index)", "RBE (Renk Benzerlik Endeksi)"},
    {"csi2000_method", "CSI2000 (Average of CSI & ΔE2000)", "CSI2000 (CSI & ΔE2000 Ortalaması)"},
    {"pattern_scoring_method", "Pattern Scoring Method", "Desen Puanlama Yöntemi"},
    {"pattern_method_all", "All (Average)", "Tümü (Ortalama)"},
    {"pattern_method_ssim", "Structural SSIM", "Yapısal SSIM"},
    {"pattern_method_gradient", "Gradient Similarity", "Gradyan Benzerliği"},
    {"pattern_method_phase", "Phase Correlation", "Faz Korelasyonu"},
    {"pattern_method_structural", "Structural Match", "Yapısal Eşleşme"},
    // Unified cover
    {"unified_report_title", "Color & Pattern Analysis Report", "Renk ve Desen Analiz Raporu"},
    {"color_module", "Color Module", "Renk Modülü"},
    {"pattern_module", "Pattern Module", "Desen Modülü"},
    {"color_score_label", "Color Score", "Renk Puanı"},
    {"pattern_score_label", "Pattern Score", "Desen Puanı"},
    // Lab* detail
    {"ref_avg", "Reference Avg", "Referans Ort."},
    {"sample_avg", "Sample Avg", "Numune Ort."},
    {"delta", "Delta", "Fark (Delta)"},
    {"l_star", "L*", "L*"},
    {"a_star", "a*", "a*"},
    {"b_star", "b*", "b*"},
    {"d65", "D65 (Daylight 6500 K)", "D65 (Gün Işığı 6500 K)"},
    {"d50", "D50 (Horizon Daylight 5000 K)", "D50 (Ufuk Gün Işığı 5000 K)"},
    {"a", "A (Incandescent)", "A (Akkor Lamba)"},
    {"f2", "F2 (Cool White Fluorescent)", "F2 (Soğuk Beyaz Floresan)"},
    {"f11", "F11 (Narrow-Band Fluorescent)", "F11 (Dar Bantlı Floresan)"},
    {"cie76", "CIE76", "CIE76"},
    {"cie94", "CIE94", "CIE94"},
    {"ciede2000", "CIEDE2000", "CIEDE2000"},
    {"cmc", "CMC l:c", "CMC l:c"},
    {"lab_visualizations", "Lab* Visualizations", "Lab* Görselleştirmeleri"},
    {"lab_quality_assessment", "Quality Assessment (Lab* thresholds)",
     "Kalite Değerlendirmesi (Lab* eşik değerleri)"},
    {"lab_detailed_analysis", "Detailed Lab* Color Space Analysis",
     "Detaylı Lab* Renk Uzayı Analizi"},
    {"lab_recommendations", "Lab* Recommendations", "Lab* Önerileri"},
    {"de_summary_statistics", "ΔE Summary Statistics", "ΔE Özet İstatistikleri"},
    {"lab_scatter_title", "a* vs b* Chromaticity Scatter", "a* - b* Krominans Dağılımı"},
    {"lab_components_mean", "Lab Components – Mean", "Lab Bileşenleri – Ortalama"},
    {"overall_magnitude", "Overall Magnitude", "Genel Büyüklük"},
    {"interpretation", "Interpretation", "Yorum"},
    {"component", "Component", "Bileşen"},
    {"actual_value", "Actual", "Gerçek"},
    {"within_tight_tol",
     "Within tight tolerances. Maintain current parameters and monitor periodically.",
     "Sıkı toleranslar içinde. Mevcut parametreler korunmalı ve periyodik olarak izlenmelidir."},
    {"exceeded_threshold", "Exceeded Threshold", "Eşik Aşıldı"},
    {"lab_pass_rec", "All Lab* components are within their thresholds.",
     "Tüm Lab* bileşenleri eşik değerleri içindedir."},
    {"lab_fail_prefix", "The following parameters exceeded their thresholds: ",
     "Aşağıdaki parametreler eşik değerlerini aşmıştır: "},
    {"lab_review_action", "Review the affected parameters and consider recalibration.",
     "Etkilenen parametreleri gözden geçirin ve yeniden kalibrasyon düşünün."},
    {"lightness_diff", "Lightness Difference (ΔL*)", "Parlaklık Farkı (ΔL*)"},
    {"redness_greenness", "Redness–Greenness (Δa*)", "Kırmızılık–Yeşillik (Δa*)"},
    {"yellowness_blueness", "Yellowness–Blueness (Δb*)", "Sarılık–Mavilik (Δb*)"},
    {"combined_magnitude", "Combined Magnitude (ΔE)", "Birleşik Büyüklük (ΔE)"},
    {"negligible", "Negligible", "İhmal edilebilir"},
    {"noticeable", "Noticeable", "Fark edilir"},
    {"significant", "Significant", "Önemli"},
    {"critical", "Critical", "Kritik"},
    {"de_76_label", "ΔE76 (CIE 1976)", "ΔE76 (CIE 1976)"},
    {"de_94_label", "ΔE94 (CIE 1994)", "ΔE94 (CIE 1994)"},
    {"de_2000_label", "ΔE2000 (CIEDE 2000)", "ΔE2000 (CIEDE 2000)"},
    {"decision_metric", "Decision Metric", "Karar Metriği"},
    {"informational", "Informational", "Bilgilendirme"},
    {"lab_thresh_dl", "ΔL* Threshold", "ΔL* Eşiği"},
    {"lab_thresh_da", "Δa* Threshold", "Δa* Eşiği"},
    {"lab_thresh_db", "Δb* Threshold", "Δb* Eşiği"},
    {"lab_thresh_mag", "Magnitude Threshold", "Büyüklük Eşiği (Magnitude)"},
    {"enable_lab_analysis", "Enable Lab* Analysis", "Lab* Analizini Etkinleştir"},
    // Print colours (colour by colour) and shade uniformity within a piece
    {"print_colors_title", "Print Colours", "Baskı Renkleri (Print Colours)"},
    {"print_colors_intro",
     "The reference region's colours are found by k-means in CIELAB; every pixel of both "
     "pictures belongs to the nearest reference colour. Each colour is judged on its own: the "
     "mean colour of its pixels, its difference and the share of the area it covers. The colour "
     "verdict is the worst colour's.",
     "Referans bölgenin renkleri CIELAB'da k-ortalamalar (k-means) ile bulunur; iki görüntünün her "
     "pikseli en yakın referans rengine aittir. Her renk kendi başına değerlendirilir: "
     "piksellerinin ortalama rengi, farkı ve kapladığı alan payı. Renk kararı en kötü rengin "
     "kararıdır."},
    {"print_colors_found", "Colours", "Renkler"},
    {"print_count_auto", "found automatically", "otomatik bulundu (auto)"},
    {"print_count_fixed", "as set", "ayarlandığı gibi"},
    {"print_ref_area", "Reference area", "Referans alanı"},
    {"print_sam_area", "Sample area", "Numune alanı"},
    {"print_area_change", "Area change (points)", "Alan değişimi (puan)"},
    {"print_verdict", "Print verdict", "Baskı kararı"},
    {"print_colour", "colour", "renk"},
    {"print_index_map", "Region painted by colour", "Renklere göre boyanmış bölge"},
    {"receipt_color_mode", "Colour judged", "Renk değerlendirmesi"},
    {"color_mode_solid", "Solid (one colour)", "Düz (tek renk)"},
    {"color_mode_print", "Print, colour by colour", "Baskı, renk renk (print)"},
    {"receipt_print_colors", "Print colours", "Baskı renkleri"},
    {"receipt_print_merge_de", "Print colours merge within (ΔE00)", "Baskı renkleri birleştirme (ΔE00)"},
    {"receipt_selvedge", "Selvedges", "Kenarlar (selvedge)"},
    {"receipt_uniformity_rows", "Shade rows along the length", "Boy boyunca ton satırı"},
    {"receipt_uniformity_tolerance", "Shade uniformity tolerance", "Ton düzgünlüğü toleransı"},
    {"uniformity_title", "Shade Uniformity", "Ton Düzgünlüğü (Shade Uniformity)"},
    {"uniformity_intro",
     "The sample region in three bands across the width (side, centre, side) and rows along the "
     "length; each cell holds the CIELAB of the mean colour of all of its pixels and its "
     "difference from the centre band. Listing compares each side band with the centre band, "
     "ending the first row with the last.",
     "Numune bölgesi en boyunca üç banda (kenar, orta, kenar) ve boy boyunca satırlara bölünür; "
     "her hücre tüm piksellerinin ortalama renginin CIELAB değerini ve orta banttan farkını "
     "taşır. Kenar-orta farkı (listing) her kenar bandını orta bantla, baş-son farkı (ending) "
     "ilk satırı sonuncuyla karşılaştırır."},
    {"uniformity_selvedge_vertical", "Selvedges vertical", "Kenarlar dikey (selvedge)"},
    {"uniformity_selvedge_horizontal", "Selvedges horizontal", "Kenarlar yatay (selvedge)"},
    {"uniformity_rows_along", "rows along the length", "boy boyunca satır"},
    {"uniformity_side", "Side", "Kenar"},
    {"uniformity_centre", "Centre", "Orta"},
    {"uniformity_row", "Row", "Satır"},
    {"uniformity_figures", "Listing and Ending", "Kenar-Orta ve Baş-Son Farkı (Listing, Ending)"},
    {"uniformity_listing", "Listing (side–centre–side)", "Kenar-orta farkı (listing)"},
    {"uniformity_ending", "Ending (first row – last row)", "Baş-son farkı (ending)"},
    {"uniformity_max_cell", "Largest cell – centre band", "En büyük hücre – orta bant farkı"},
    {"uniformity_note",
     "CONDITIONAL is derived as twice the tolerance: below the tolerance the piece passes, up to "
     "and including twice it a buyer may take it on a lower grade, beyond it the piece fails.",
     "KOŞULLU sınırı toleransın iki katıdır: toleransın altında parça geçer, iki katına kadar "
     "(dahil) alıcı daha düşük bir sınıfla kabul edebilir, ötesinde parça kalır."},
    // Textile tolerances (ΔE CMC, CIE94 textile, grey scale, shade number)
    {"textile_tolerances", "Textile tolerances", "Tekstil toleransları"},
    {"textile_intro",
     "ΔE CMC(l:c) and CIE94 with the textile weights (kL = 2, K1 = 0.048, K2 = 0.014) per region, "
     "the reference as the standard; the grey-scale grade of colour change is an instrumental "
     "estimate from ΔE*ab, not a visual assessment.",
     "Bölge başına ΔE CMC(l:c) ve tekstil ağırlıklı CIE94 (kL = 2, K1 = 0.048, K2 = 0.014), "
     "standart olarak referans; renk değişimi gri skala notu ΔE*ab değerinden yapılan enstrümantal "
     "bir tahmindir (instrumental estimate), görsel değerlendirme değildir."},
    {"textile_verdict", "Textile verdict", "Tekstil kararı"},
    {"de94_textile", "ΔE94 textile", "ΔE94 tekstil (textile)"},
    {"mean_de_cmc", "Mean", "Ortalama"},
    {"cmc_status", "ΔE CMC status", "ΔE CMC durumu (status)"},
    {"for_information", "For information", "Bilgi için (for information)"},
    {"within_bound", "Within bound", "Sınır içinde (within bound)"},
    {"over_bound", "Over bound", "Sınır dışında (over bound)"},
    {"cmc_bounds", "ΔE CMC bounds", "ΔE CMC sınırları (bounds)"},
    {"cmc_weights", "CMC weights l:c", "CMC ağırlıkları (weights) l:c"},
    {"de2000_weights", "CIEDE2000 weights kL:kC:kH", "CIEDE2000 ağırlıkları (weights) kL:kC:kH"},
    {"shade_number", "Shade number (L* a* b*)", "Ton numarası (shade number, L* a* b*)"},
    {"shade_step", "Shade step (CIELAB units)", "Ton adımı (shade step, CIELAB birimi)"},
    {"grey_scale_grade", "Grey-scale grade", "Gri skala notu (grey-scale grade)"},
    {"grey_scale_step", "Step", "Basamak (step)"},
    {"shade_number_note",
     "Shade number: one digit each for L*, a*, b* of the mean difference sample − reference; 5 is "
     "on standard, each shade step above adds one (lighter, redder, yellower), each below takes "
     "one away (darker, greener, bluer); 1 to 9.",
     "Ton numarası: numune − referans ortalama farkının L*, a*, b* değerleri için birer hane; 5 "
     "standarttır, her ton adımı yukarısı bir ekler (daha açık, daha kırmızı, daha sarı), her adım "
     "aşağısı bir eksiltir (daha koyu, daha yeşil, daha mavi); 1 ile 9 arası."},
    {"grey_scale_note",
     "Grey-scale grade: 5 − ΔE*ab/1.7 up to ΔE*ab 3.4, then 5 − log2(ΔE*ab/0.85), from 5 (no "
     "change) to 1, on the steps of the grey scale for colour change.",
     "Gri skala notu: ΔE*ab 3.4'e kadar 5 − ΔE*ab/1.7, sonra 5 − log2(ΔE*ab/0.85); renk değişimi "
     "gri skalasının basamaklarında 5 (değişim yok) ile 1 arası."},
    // Fourier analysis
    {"fourier_title", "Fourier Domain Analysis", "Fourier Alan Analizi"},
    {"fourier_subtitle",
     "2D Fast Fourier Transform reveals periodic structures and directional patterns in the "
     "fabric.",
     "2D Hızlı Fourier Dönüşümü, kumaştaki periyodik yapıları ve yönlü desenleri ortaya çıkarır."},
    {"fft_spectrum_title", "2D FFT Power Spectrum", "2D FFT Güç Spektrumu"},
    {"fourier_peaks_title", "Frequency Peaks", "Frekans Tepeleri"},
    {"fourier_metrics_title", "Fourier Metrics", "Fourier Metrikleri"},
    {"peak", "Peak", "Tepe"},
    {"radius", "Radius", "Yarıçap"},
    {"angle_deg", "Angle (°)", "Açı (°)"},
    {"magnitude", "Magnitude", "Büyüklük"},
    {"fundamental_period", "Fundamental Period (px)", "Temel Periyot (px)"},
    {"dominant_orientation", "Dominant Orientation (°)", "Baskın Yönelim (°)"},
    {"anisotropy_ratio", "Anisotropy Ratio", "Anizotropi Oranı"},
    {"metric", "Metric", "Metrik"},
    // Histograms
    {"histograms_title", "Histograms (RGB)", "Histogramlar (RGB)"},
    {"histogram_interpretation",
     "Interpretation: RGB histograms show the distribution of color values across the image. "
     "Similar histogram shapes between Reference and Sample indicate consistent color "
     "reproduction. Shifts in peak positions suggest color bias; narrower distributions indicate "
     "more uniform color.",
     "Yorum: RGB histogramları, görüntüdeki renk değerlerinin dağılımını gösterir. Referans ve "
     "Numune arasındaki benzer histogram şekilleri tutarlı renk üretimini gösterir. Tepe "
     "konumlarındaki kaymalar renk sapmasına işaret eder; daha dar dağılımlar daha homojen rengi "
     "gösterir."},
    {"histogram_interpretation_single",
     "Interpretation: The RGB histogram shows the distribution of color values across the image. "
     "Narrower distributions indicate more uniform color; wider spreads suggest greater color "
     "variation.",
     "Yorum: RGB histogramı, görüntüdeki renk değerlerinin dağılımını gösterir. Daha dar "
     "dağılımlar daha homojen rengi gösterir; daha geniş yayılımlar daha fazla renk çeşitliliğine "
     "işaret eder."},
    // GLCM texture analysis
    {"glcm_title", "GLCM Texture Analysis", "GLCM Doku Analizi"},
    {"glcm_subtitle",
     "Gray-Level Co-occurrence Matrix quantifies texture properties by analyzing spatial "
     "relationships between pixel intensities.",
     "Gri Seviye Eş Oluşum Matrisi (GLCM), piksel yoğunlukları arasındaki uzamsal ilişkileri "
     "analiz ederek doku özelliklerini ölçer."},
    {"glcm_property", "Property", "Özellik"},
    {"glcm_contrast", "Contrast", "Kontrast (Contrast)"},
    {"glcm_dissimilarity", "Dissimilarity", "Benzemezlik (Dissimilarity)"},
    {"glcm_homogeneity", "Homogeneity", "Homojenlik (Homogeneity)"},
    {"glcm_energy", "Energy", "Enerji (Energy)"},
    {"glcm_correlation", "Correlation", "Korelasyon (Correlation)"},
    {"glcm_asm", "ASM", "ASM"},
    {"glcm_comparison_title", "GLCM Property Comparison", "GLCM Özellik Karşılaştırması"},
    {"glcm_heatmap_title", "GLCM Matrix Visualization", "GLCM Matris Görselleştirmesi"},
    {"glcm_interpretation",
     "Interpretation: Higher contrast indicates greater local intensity variation. Homogeneity "
     "measures pixel pair smoothness. Energy and ASM reflect texture uniformity. Correlation "
     "measures linear dependency of gray levels.",
     "Yorum: Yüksek kontrast, yerel yoğunluk varyasyonunun fazla olduğunu gösterir. Homojenlik "
     "piksel çifti düzgünlüğünü ölçer. Enerji ve ASM doku tekdüzeliğini yansıtır. Korelasyon gri "
     "seviyelerin doğrusal bağımlılığını ölçer."},
    // Chart titles, captions and section words of the colour, pattern and single-image reports
    {"ref_rgb_histogram", "Reference RGB Histogram", "Referans RGB Histogramı"},
    {"sample_rgb_histogram", "Sample RGB Histogram", "Numune RGB Histogramı"},
    {"spectral_proxy_note", "The chart approximates spectral behavior from RGB averages.",
     "Grafik, RGB ortalamalarından spektral davranışı yaklaşık olarak göstermektedir."},
    {"values_heading", "Values", "Değerleri"},
    {"sample_with_points", "Sample Image with Analysis Points",
     "Analiz Noktaları ile Numune Görüntüsü"},
    {"pattern_section_banner", "PATTERN ANALYSIS SECTION", "DESEN ANALİZİ BÖLÜMÜ"},
    {"pattern_section_subtitle", "Structural Similarity & Texture Analysis",
     "Yapısal Benzerlik ve Doku Analizi"},
    {"pattern_composite_score", "Composite Score", "Bileşik Skor"},
    {"pattern_input_images", "Input Images", "Girdi Görüntüleri"},
    {"difference_visualization", "Difference Visualization", "Fark Görselleştirmesi"},
    {"difference_visualization_multi", "Difference Visualization (Multi-Method)",
     "Fark Görselleştirmesi (Çoklu Yöntem)"},
    {"red_contour", "Red Contour", "Kırmızı Kontur"},
    {"filled_region", "Filled Region", "Doldurulmuş Bölge"},
    {"binary_similarity", "Binary Similarity", "İkili Benzerlik"},
    {"weighted_similarity", "Weighted Similarity", "Ağırlıklı Benzerlik"},
    {"boundary_detection", "Boundary Detection", "Sınır Algılama"},
    {"detection_metrics", "Detection Metrics", "Algılama Metrikleri"},
    {"structural_difference_analysis", "Structural Difference Analysis", "Yapısal Fark Analizi"},
    // The dominant-channel finding; {channel}, {value}, {r}, {g}, {b} are filled in
    {"dominant_channel_evaluation",
     "Dominant channel is {channel} ({value}/255). RGB balance: R={r}, G={g}, B={b}.",
     "Baskın kanal {channel} ({value}/255). RGB dengesi: R={r}, G={g}, B={b}."},
    {"dominant_channel_recommendation", "Verify color balance matches target specification.",
     "Renk dengesinin hedef spesifikasyonla eşleştiğini doğrulayın."},
    // Colour management rows of the cover and the receipt
    {"colour_profile", "Colour profile", "Renk profili"},
    {"camera_calibration", "Camera calibration", "Kamera kalibrasyonu"},
    {"lab_precision", "Lab", "Lab"},
    {"grid_sampling", "grid", "ızgara (grid)"},
    {"repeatability", "Repeatability of the grid", "Izgaranın tekrarlanabilirliği (repeatability)"},
    {"repeatability_note",
     "The region was tiled into cells of equal area, each measured over all of its pixels; the "
     "spread of the cells' ΔE2000 shows how well the mean is pinned down.",
     "Bölge eşit alanlı hücrelere bölündü, her hücre tüm pikselleri üzerinden ölçüldü; hücrelerin "
     "ΔE2000 dağılımı ortalamanın ne kadar kesin olduğunu gösterir."},
    {"grid_cells", "Cells", "Hücreler (cells)"},
    {"mean_de00_cells", "Mean ΔE2000 of the cells", "Hücrelerin ortalama ΔE2000 değeri"},
    {"sd_de00_cells", "Standard deviation of the cells' ΔE2000 (n − 1)",
     "Hücrelerin ΔE2000 standart sapması (n − 1)"},
    {"ci95_mean_de00", "95 % interval of the mean ΔE2000",
     "Ortalama ΔE2000 için %95 aralığı (95 % interval)"},
    {"single_repeatability_note",
     "The region was tiled into cells of equal area, each measured over all of its pixels. With "
     "no reference, each cell is compared with the cells' mean colour: the spread of these "
     "ΔE2000 and the 95 % intervals of the mean L*, a*, b* show how well the colour is pinned "
     "down.",
     "Bölge eşit alanlı hücrelere bölündü, her hücre tüm pikselleri üzerinden ölçüldü. Referans "
     "olmadığından her hücre, hücrelerin ortalama rengiyle karşılaştırılır: bu ΔE2000 "
     "değerlerinin dağılımı ve ortalama L*, a*, b* için %95 aralıkları rengin ne kadar kesin "
     "ölçüldüğünü gösterir."},
    {"mean_de00_from_mean", "Mean ΔE2000 of the cells from their mean colour",
     "Hücrelerin ortalama renge göre ortalama ΔE2000 değeri"},
    {"sd_de00_from_mean", "Standard deviation of those ΔE2000 (n − 1)",
     "Bu ΔE2000 değerlerinin standart sapması (n − 1)"},
    {"ci95_of_mean", "95 % interval of the mean", "Ortalama için %95 aralığı (95 % interval)"},
    {"grid_cell_list", "Grid cells", "Izgara hücreleri (grid cells)"},
    {"cell_outline_box", "Outline box (x, y, w × h)", "Çerçeve kutusu (x, y, g × y)"},
    {"de00_from_mean", "ΔE2000 from the mean colour", "Ortalama renge göre ΔE2000"},
    {"lab_exact", "exact", "tam (exact)"},
    {"lab_8bit", "8-bit, compatible", "8-bit, uyumlu (compatible)"},
    {"mean_residual_de00", "mean residual ΔE00", "ortalama artık ΔE00"},
    {"calibration_cross_validated", "cross-validated", "çapraz doğrulamalı"},
    {"calibration_model", "model", "model"},
    {"calibration_model_none", "none (pictures as shot)", "yok (görüntüler çekildiği gibi)"},
    {"calibration_model_affine", "affine 3×4", "afin 3×4"},
    {"calibration_model_3x3", "3×3", "3×3"},
    {"calibration_srgb_curve", "sRGB curve", "sRGB eğrisi"},
    {"calibration_gamma", "gamma", "gama"},
    {"calibration_quality", "quality", "kalite"},
    {"calibration_quality_good", "good", "iyi"},
    {"calibration_quality_fair", "fair", "orta"},
    {"calibration_quality_poor", "poor", "zayıf"},
    // Why a calibration is poor; {L} is the black patch's L*
    {"calibration_reason_clipped_white", "white patch clipped", "beyaz yama kırpılmış"},
    {"calibration_reason_clipped_black", "black patch clipped", "siyah yama kırpılmış"},
    {"calibration_reason_flare", "flare: black patch L* {L} above 30",
     "parlama: siyah yama L* {L}, 30 üzerinde"},
    {"calibration_reason_residual", "residual above 5", "artık 5 üzerinde"},
    // Settings receipt header
    {"receipt_id", "ID", "Kimlik"},
    {"report_language_name", "English", "Türkçe"},
    // Calibration report
    {"cal_image_processing_calibration_report", "Image Processing & Calibration Report",
     "Görüntü İşleme ve Kalibrasyon Raporu"},
    {"cal_tintora_korvo_studio_results", "Tintora KORVO Studio Results",
     "Tintora KORVO Studio Sonuçları"},
    {"cal_report_details", "Report Details", "Rapor Detayları"},
    {"cal_generated", "Generated", "Oluşturulma"},
    {"cal_report_id", "Report ID", "Rapor Kimliği"},
    {"cal_software_version", "Software Version", "Yazılım Sürümü"},
    {"cal_techniques_tested", "Techniques Tested", "Test Edilen Teknikler"},
    {"cal_selected_technique", "Selected Technique", "Seçilen Teknik"},
    {"cal_input_images", "Input Images", "Giriş Görüntüleri"},
    {"cal_reference", "Reference", "Referans"},
    {"cal_sample", "Sample", "Numune"},
    {"cal_techniques_overview", "Techniques Overview", "Teknikler Genel Bakış"},
    {"cal_technique", "Technique", "Teknik"},
    {"cal_status", "Status", "Durum"},
    {"cal_key_metric", "Key Metric", "Ana Metrik"},
    {"cal_applied", "Applied", "Uygulandı"},
    {"cal_not_applied", "Not Applied", "Uygulanmadı"},
    {"cal_selected", "Selected", "Seçili"},
    {"cal_no_correction_needed", "No correction needed", "Düzeltme gerekmedi"},
    {"cal_original_images", "Original Images", "Orijinal Görüntüler"},
    {"cal_processed_result", "Processed Result", "İşlenmiş Sonuç"},
    {"cal_cropped_ref", "Cropped Ref.", "Kırpılmış Ref."},
    {"cal_cropped_sample", "Cropped Sample", "Kırpılmış Numune"},
    {"cal_aligned_sample", "Aligned Sample", "Hizalanmış Numune"},
    {"cal_parameter", "Parameter", "Parametre"},
    {"cal_value", "Value", "Değer"},
    {"cal_parameters", "Parameters", "Parametreler"},
    {"cal_summary", "Summary", "Özet"},
    {"cal_rotation", "Rotation", "Döndürme"},
    {"cal_shift_px", "Shift (px)", "Kaydırma (px)"},
    {"cal_correlation", "Correlation", "Korelasyon"},
    {"cal_time", "Time", "Süre"},
    {"cal_yes", "Yes", "Evet"},
    {"cal_no", "No", "Hayır"},
    {"cal_selected_technique_note", "Selected technique: ", "Seçilen teknik: "},
    {"cal_calibration_report", "Calibration Report", "Kalibrasyon Raporu"},
    // Parameter rows of the calibration report (a technique's metrics)
    {"cal_rotation_deg", "Rotation (°)", "Döndürme (°)"},
    {"cal_scale_factor", "Scale Factor", "Ölçek Faktörü"},
    {"cal_scale_x", "Scale X", "Ölçek X"},
    {"cal_scale_y", "Scale Y", "Ölçek Y"},
    {"cal_translation_x", "Translation X (px)", "Öteleme X (px)"},
    {"cal_translation_y", "Translation Y (px)", "Öteleme Y (px)"},
    {"cal_correlation_coefficient", "Correlation Coefficient", "Korelasyon Katsayısı"},
    {"cal_alignment_quality", "Alignment Quality", "Hizalama Kalitesi"},
    {"cal_phase_response", "Phase Response", "Faz Yanıtı"},
    {"cal_ref_keypoints", "Reference Keypoints", "Referans Anahtar Noktaları"},
    {"cal_sample_keypoints", "Sample Keypoints", "Numune Anahtar Noktaları"},
    {"cal_good_matches", "Good Matches", "İyi Eşleşmeler"},
    {"cal_inliers", "Inliers", "İnlierlar"},
    {"cal_motion_type", "Motion Type", "Hareket Tipi"},
    {"cal_transform_type", "Transform Type", "Dönüşüm Tipi"},
    {"cal_stage1_cc", "Stage 1 Correlation", "Aşama 1 Korelasyon"},
    {"cal_stage2_cc", "Stage 2 Correlation", "Aşama 2 Korelasyon"},
    {"cal_affine_refined", "Affine Refined", "Afin İyileştirme"},
    {"cal_pyramid_levels", "Pyramid Levels", "Piramit Seviyeleri"},
    {"cal_global_translation_x", "Global Translation X", "Genel Öteleme X"},
    {"cal_global_translation_y", "Global Translation Y", "Genel Öteleme Y"},
    {"cal_local_refined", "Local Refined", "Yerel İyileştirme"},
    {"cal_local_median_x", "Local Median X", "Yerel Medyan X"},
    {"cal_local_median_y", "Local Median Y", "Yerel Medyan Y"},
    {"cal_tiles_used", "Tiles Used", "Kullanılan Karolar"},
    {"cal_tile_agreement", "Tile Agreement", "Karo Uyumu"},
    {"cal_lighting_delta", "Lighting Delta (%)", "Aydınlatma Farkı (%)"},
    {"cal_strategy", "Strategy", "Strateji"},
    {"cal_ecc_refined", "ECC Refined", "ECC İyileştirme"},
    {"cal_ecc_cc", "ECC Correlation", "ECC Korelasyon"},
    {"cal_similarity", "Similarity (%)", "Benzerlik (%)"},
    {"cal_raw_similarity", "Raw Similarity", "Ham Benzerlik"},
    {"cal_area_ratio", "Area Ratio", "Alan Oranı"},
    {"cal_area_percent", "Area Percent", "Alan Yüzdesi"},
    {"cal_crop_size", "Crop Size", "Kırpma Boyutu"},
    {"cal_original_size", "Original Size", "Orijinal Boyut"},
    {"cal_pixel_threshold", "Pixel Threshold", "Piksel Eşiği"},
    {"cal_processing_time_ms", "Processing Time (ms)", "İşlem Süresi (ms)"},
    // Drawn on the preview picture, whose font has no Turkish letters
    {"cal_crop", "Crop", "Kirpma"},
    // Composed headings and the unmeasured colour check
    {"visual_diff_analysis", "Visual Difference Analysis", "Görsel Fark Analizi"},
    {"lab_row_lightness", "L* (Lightness)", "L* (Parlaklık)"},
    {"lab_row_red_green", "a* (red/green)", "a* (kırmızı/yeşil)"},
    {"lab_row_yellow_blue", "b* (yellow/blue)", "b* (sarı/mavi)"},
    {"lab_row_chroma", "C* (chroma)", "C* (kroma)"},
    {"lab_row_hue", "H* (hue)", "H* (ton)"},
    // Texts the documents keep in English unless every text is to be Turkish
    {"de_heatmap", "ΔE Heatmap", "ΔE Isı Haritası"},
    {"mean_de2000", "Mean ΔE2000", "Ortalama ΔE2000"},
    {"chart_wavelength", "Wavelength (nm)", "Dalga boyu (nm)"},
    {"chart_intensity", "Relative Intensity (Proxy)", "Bağıl yoğunluk (yaklaşık)"},
    {"chart_spectral_title", "Spectral Distribution (Proxy from RGB)",
     "Spektral dağılım (RGB'den yaklaşık)"},
    {"chart_a_axis", "a* (green ← → red)", "a* (yeşil ← → kırmızı)"},
    {"chart_b_axis", "b* (blue ← → yellow)", "b* (mavi ← → sarı)"},
    {"weight_percent", "Weight (%)", "Ağırlık (%)"},
    {"method_label_delta_e_percent", "DeltaEP2000%", "ΔE2000 %"},
    {"method_label_csi", "CSI", "RBE"},
    {"method_label_csi2000", "CSI2000", "RBE2000"},
    {"method_label_composite_all", "Composite (All)", "Bileşik (Tümü)"},
    {"conclusion_badge_good", "GOOD", "İYİ"},
    {"conclusion_badge_warn", "WARNING", "UYARI"},
    {"conclusion_badge_poor", "POOR", "ZAYIF"},
    {"verdict_identical", "IDENTICAL", "ÖZDEŞ"},
    {"verdict_very_similar", "VERY SIMILAR", "ÇOK BENZER"},
    {"verdict_similar", "SIMILAR", "BENZER"},
    {"verdict_different", "DIFFERENT", "FARKLI"},
    // Shade direction of the sample against the reference
    {"direction_prefix", "Sample against the reference: ", "Referansa göre numune: "},
    {"direction_none", "No shade direction beyond the noise bound",
     "Gürültü sınırını aşan bir ton yönü yok"},
    {"direction_lighter", "lighter", "daha açık"},
    {"direction_darker", "darker", "daha koyu"},
    {"direction_redder", "redder", "daha kırmızı"},
    {"direction_greener", "greener", "daha yeşil"},
    {"direction_yellower", "yellower", "daha sarı"},
    {"direction_bluer", "bluer", "daha mavi"},
    {"direction_brighter", "brighter", "daha canlı"},
    {"direction_duller", "duller", "daha mat"},
    {"direction_hue_redder", "hue towards red", "ton kırmızıya doğru"},
    {"direction_hue_yellower", "hue towards yellow", "ton sarıya doğru"},
    {"direction_hue_greener", "hue towards green", "ton yeşile doğru"},
    {"direction_hue_bluer", "hue towards blue", "ton maviye doğru"},
    {"spectral_analysis_proxy", "Spectral Analysis (Spectral Proxy)",
     "Spektral Vekil Analizi (Spectral Proxy)"},
    {"measured_regions", "Measured regions", "Ölçülen bölgeler"},
    {"nothing_measured", "Nothing could be measured: no sampling region lies inside the picture.",
     "Hiçbir şey ölçülemedi: görüntünün içinde örnekleme bölgesi yok."},
    {"nothing_measured_rec",
     "Place the sampling points inside the region of interest and run the analysis again.",
     "Örnekleme noktalarını ilgi alanının içine yerleştirip analizi yeniden çalıştırın."},
    // Standards, work details and sign-off
    {"draft_standard_notice", "Draft standard – not for shipment",
     "Taslak standart – sevkiyat için değil"},
    {"standard_label", "Standard", "Standart"},
    {"standard_version_label", "Version", "Sürüm"},
    {"standard_state_draft", "Draft", "Taslak"},
    {"standard_state_approved", "Approved", "Onaylı"},
    {"standard_state_retired", "Retired", "Kullanım dışı"},
    {"standard_approved_by", "Approved by", "Onaylayan"},
    {"standard_tolerance_title", "Tolerance against the standard", "Standarda göre tolerans"},
    {"standard_tolerance_method", "Tolerance", "Tolerans"},
    {"standard_limits", "Pass below / conditional up to", "Geçme sınırı (altı) / koşullu sınır (dahil)"},
    {"standard_box_limits", "Box limits |ΔL*| / |ΔC*| / |ΔH*|", "Kutu sınırları |ΔL*| / |ΔC*| / |ΔH*|"},
    {"standard_no_limit", "none", "yok"},
    {"standard_illuminant", "Illuminant", "Aydınlatıcı"},
    {"standard_within", "within", "sınır içinde"},
    {"standard_beyond", "beyond", "sınır dışında"},
    {"standard_ellipse_caption",
     "The tolerance in the a*b* plane around the standard (ellipse: pass limit, dashed: "
     "conditional limit) with the sample's point; beside it ΔL*, ΔC*, ΔH* against their limits.",
     "Standart çevresinde a*b* düzleminde tolerans (elips: geçme sınırı, kesikli: koşullu sınır) "
     "ve numunenin noktası; yanında ΔL*, ΔC*, ΔH* sınırlarına göre."},
    {"work_details", "Work details", "İş bilgileri"},
    {"work_customer", "Customer", "Müşteri"},
    {"work_order", "Order", "Sipariş"},
    {"work_article", "Article", "Artikel"},
    {"work_lot", "Lot", "Lot"},
    {"work_piece", "Piece", "Parça"},
    {"work_reference_file", "Reference file", "Referans dosyası"},
    {"work_sample_file", "Sample file", "Numune dosyası"},
};

// The texts the service serves to the window.
constexpr BilingualText kWindowTexts[] = {
    {"align_mode_direct", "Direct Pixel", "Doğrudan Piksel"},
    {"align_mode_direct_about",
     "No preprocessing applied. Compares images pixel-by-pixel as captured. Best when capture "
     "conditions are perfectly controlled.",
     "Ön işleme uygulanmaz. Görüntüleri çekildiği gibi piksel piksel karşılaştırır. Çekim "
     "koşulları mükemmel kontrol edildiğinde en iyisidir."},
    {"align_mode_ai_smart_match", "AI SmartMatch", "AI SmartMatch"},
    {"align_mode_ai_smart_match_about",
     "Intelligent multi-strategy algorithm that automatically finds and aligns corresponding "
     "regions. Combines template matching, feature detection, and adaptive geometric correction "
     "for optimal results.",
     "Karşılık gelen bölgeleri otomatik olarak bulan ve hizalayan akıllı çok stratejili "
     "algoritma. Optimum sonuçlar için şablon eşleştirme, özellik algılama ve uyarlanabilir "
     "geometrik düzeltmeyi birleştirir."},
    {"align_mode_bestch", "BESTCH", "BESTCH"},
    {"align_mode_bestch_about",
     "Best matching region detection. Searches for the most similar region (~25% area) between "
     "images and crops both to matching areas. Ideal when sample position differs significantly "
     "from reference.",
     "En iyi eşleşen bölge algılama. Görüntüler arasında en benzer bölgeyi (~%25 alan) arar ve "
     "her ikisini de eşleşen alanlara kırpar. Numune konumu referanstan önemli ölçüde farklı "
     "olduğunda idealdir."},
};

// "Spektral Vekil Analizi (Spectral Proxy)" → "Spektral Vekil Analizi": a closing gloss in
// plain ASCII words (a lower-case letter among them, so "(RGB)" stays) that the English text
// holds.
std::string without_english_gloss(std::string text, std::string_view english) {
    // The gloss has to close the whole text, so a bracket inside a sentence is left alone: the
    // Turkish text of "glcm_subtitle" holds "(GLCM)" in its middle and ends with a full stop, so
    // it leaves here unchanged. An empty text leaves here too.
    if (!text.ends_with(')')) return text;
    // Searching from the end finds the bracket nearest to the closing one. The blank is part of
    // the pattern, so a bracket glued to its word, as in "CMC(2:1)", does not count as the start
    // of a gloss. "Ton (Hue)" gives open = 3.
    const std::size_t open = text.rfind(" (");
    // Without a bracket preceded by a blank there is nothing to cut. Position 0 is refused as
    // well, because cutting there would leave an empty string: a text that consists of nothing but
    // a blank and its bracketed part keeps it.
    if (open == std::string::npos || open == 0) return text;
    // The 2 skips the blank and the opening bracket; the 3 takes off those two and the closing
    // bracket. For "Ton (Hue)" the size is 9 and open is 3, so the view starts at 5 and is 9 - 3 -
    // 3 = 3 long: "Hue". The length cannot wrap below zero, since the checks above have found all
    // three of these characters. The view points into text, so text must not change before the
    // last use of gloss.
    const std::string_view gloss = std::string_view(text).substr(open + 2, text.size() - open - 3);
    // Becomes true once the gloss holds a lower-case letter, which tells a word from an
    // abbreviation or a number. "Kimlik (ID)" and "ΔE76 (CIE 1976)" reach the end of the loop with
    // it still false and keep their brackets.
    bool lower = false;
    // Read as unsigned char because std::isalnum and std::islower are undefined for negative
    // values other than EOF, and the bytes of a Turkish letter would be negative where plain char
    // is signed.
    for (unsigned char c : gloss) {
        // One character outside ASCII letters, digits, blank and hyphen ends the whole attempt,
        // because the bracket then holds something other than plain words. "L* (Parlaklık)" is
        // returned whole at the first byte of "ı", while each character of "Fark (Delta)" is
        // accepted. The 0x80 test comes first, so no locale can make isalnum accept part of a
        // Turkish letter.
        if (c >= 0x80 || !(std::isalnum(c) || c == ' ' || c == '-')) return text;
        // Only accumulates, so one lower-case letter anywhere is enough and later capitals do not
        // undo it: "Hue" sets it at "u".
        lower = lower || std::islower(c);
    }
    // Plain ASCII is no proof of English, so the English text has the last word. "RBE (Renk
    // Benzerlik Endeksi)" passes both tests on characters, yet "CSI (Color Similarity Index)" does
    // not contain that phrase, so the Turkish expansion stays. The search is case-sensitive and
    // matches parts of words: "auto" in "otomatik bulundu (auto)" is found within "found
    // automatically", and that gloss is dropped. An empty pair of brackets has no lower-case
    // letter and is kept before the search, which would find an empty string anywhere.
    if (!lower || english.find(gloss) == std::string_view::npos) return text;
    // Cuts at the blank before the bracket, so no trailing blank remains: "Ton (Hue)" shrinks to
    // "Ton". The position counts bytes, yet it falls on an ASCII blank, so a multi-byte Turkish
    // letter is not split. From here on gloss refers to characters that are gone and must not be
    // read.
    text.resize(open);
    return text;
}

// Maps a domain to its table. The reference may be kept, as the tables made here are static. The
// domains are separate key spaces: a key is looked up in one table alone, so "align_mode_direct"
// exists for Window and is missing for Reports, and the same key could carry different texts in
// two domains.
const TextTable& table(TextDomain domain) {
    // Both tables are built together on the first call, whichever domain is asked for, and C++
    // makes concurrent first calls wait for one construction. Building them on demand also lets
    // the constructors of other static objects use them. They hold pointers and views into
    // kEntries and kWindowTexts, which are constants with static storage, so those stay valid for
    // the whole run. A row added to either array needs no further registration.
    static const TextTable reports(kEntries), window(kWindowTexts);
    // These rows are not among the arrays above, so the call is passed on to the function that
    // owns their table. The two static tables have been set up by then even if this is the only
    // domain in use.
    if (domain == TextDomain::Recommendations) return recommendation_texts();
    if (domain == TextDomain::Window) return window;
    // The report table is the default: Reports lands here, and so would any domain value that the
    // two tests above do not name. A new domain therefore needs its own test, or its keys would be
    // searched among the report texts without any error.
    return reports;
}

// Compares ranges by hand, so the answer does not depend on the locale and a negative char is a
// legal argument, unlike for std::isalpha. A byte of a UTF-8 Turkish letter is below 'A' where
// char is signed and above 'z' where it is not, so it yields false either way; readable_key adds
// those bytes back with a test of its own.
bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

// Decides what counts as Turkish for language_suffix and Translator alike, so suffix and texts
// agree for the same code. The comparison is exact: "TR", "tr-TR" and a code such as "de" all mean
// English, with no error raised.
bool is_turkish(std::string_view lang) {
    return lang == "tr";
}

// Has just two results, so an unsupported code does not surface here either: "de" gives "_EN", in
// step with the English texts that a Translator for "de" returns.
std::string language_suffix(std::string_view lang) {
    return is_turkish(lang) ? "_TR" : "_EN";
}

// all_ is computed from turkish_, and members are initialised in the order of their declaration,
// not of this list, so turkish_ has to be declared before all_. Joining the two makes all_ imply
// Turkish: ("en", true) and ("tr", false) both give false, ("tr", true) gives true. Methods can
// thus test all_ alone, and English texts do not lose a bracketed part. The language is stored as
// the outcome of the comparison, so lang need not outlive the call.
Translator::Translator(std::string_view lang, bool translate_all, TextDomain domain)
    : turkish_(is_turkish(lang)), all_(turkish_ && translate_all), domain_(domain) {}

// The common path of both call operators. A row that exists wins over def, in English too, so def
// matters only for a missing key. fallback picks what a missing key yields: true derives a text
// from the key and ignores def, false returns def. In the report domain "heatmap" gives "Heatmap"
// in English, "Isı Haritası (Heatmap)" in Turkish and "Isı Haritası" when all_ is set.
std::string Translator::text_of(std::string_view key, std::string_view def, bool fallback) const {
    // Null when the chosen domain has no such key. Otherwise it points at a row that outlives this
    // call, so there is nothing to free.
    const BilingualText* e = table(domain_).find(key);
    // A missing key is no error: nothing is thrown or logged, and the caller gets a string to
    // print. A mistyped key therefore shows up as odd wording or as the caller's default, and not
    // as a failure.
    if (!e) {
        // The default is returned as given. Neither the choice of language nor the removal of
        // glosses applies to it, so a text that has to exist in both languages needs a row in the
        // table.
        if (!fallback) return std::string(def);
        // Only report keys are dressed up for reading: "align_mode_direct", which the report table
        // lacks, comes out there as "Align Mode Direct". The other domains give the key back
        // untouched, so "report_title" asked of Window returns "report_title" and the caller can
        // still recognise the key. Neither result depends on the language.
        return domain_ == TextDomain::Reports ? readable_key(key) : std::string(key);
    }
    // Copies the chosen column into a string of its own, because the next step may shorten it and
    // the row has to stay as it is for later lookups.
    std::string text(e->in(turkish_));
    // all_ is set for Turkish alone, so the column picked above is the Turkish one here, and en
    // serves as the evidence that a bracket repeats the English. Turkish without all_ keeps its
    // glosses. text may be moved from because the result is assigned back to it; en views the row
    // and is not touched by the move.
    if (all_) text = without_english_gloss(std::move(text), e->en);
    return text;
}

// Takes no default from the caller, so the empty def passed on is not used: with true, a missing
// key yields wording derived from the key itself.
std::string Translator::operator()(std::string_view key) const {
    return text_of(key, {}, true);
}

// For callers that bring their own wording: false makes text_of return def for a missing key in
// whichever domain, so readable_key is not reached from here. def is one string for both
// languages. kept relies on this overload to fall back to its English argument.
std::string Translator::operator()(std::string_view key, std::string_view def) const {
    return text_of(key, def, false);
}

// Serves texts that stay English in an ordinary Turkish document. For ("mean_de2000", "Mean
// ΔE2000") a report translator for "tr" without all_ returns "Mean ΔE2000", and one with all_
// returns "Ortalama ΔE2000". An English translator has all_ false, so it returns the argument as
// well.
std::string Translator::kept(std::string_view key, std::string_view english) const {
    // While all_ is false the table is not consulted: a wrong key goes unnoticed until full
    // Turkish is on, and the caller's spelling is what gets printed, not the English column of the
    // row. With all_ set, english is used only if the key is missing.
    return all_ ? (*this)(key, english) : std::string(english);
}

// Reads the report table whatever domain_ is, because the verdict words are rows of that table; a
// translator for Window can thus still name a status. The language follows turkish_ and not all_,
// so any Turkish translator says "KALDI" for a failure. kept_status is the variant that follows
// all_.
std::string Translator::status(Status status) const {
    // Starting from "fail" makes it the answer for each status that the two tests below do not
    // name, so a value added to the enum would read as a failure and not as a pass.
    std::string_view key = "fail";
    if (status == Status::Pass) key = "pass";
    // The two tests exclude each other, so their order has no effect. The "conditional" row is
    // shared with decision, so rewording it alters both.
    if (status == Status::Conditional) key = "conditional";
    // The row is used directly, so "pass", "fail" and "conditional" must stay in kEntries;
    // removing or renaming one would break this line at run time and not at compile time. Glosses
    // are not removed on this path, so an English gloss added in brackets to one of these rows
    // would show in full Turkish too.
    return std::string(table(TextDomain::Reports).find(key)->in(turkish_));
}

// Works as status does, but with words of its own for the two clear outcomes: Accept gives
// "ACCEPT" or "KABUL", where a passing status gives "PASS" or "GEÇTİ". The similar rows "approved"
// and "rejected" are not used here, so editing those does not change a decision.
std::string Translator::decision(Decision decision) const {
    // Any value but Accept and Conditional ends as a rejection, the strict side, so a decision
    // without a test below is not printed as an acceptance.
    std::string_view key = "reject";
    if (decision == Decision::Accept) key = "accept";
    if (decision == Decision::Conditional) key = "conditional";
    // The same rule as in status holds: "accept", "reject" and "conditional" have to remain rows
    // of kEntries, since the pointer from find is followed directly.
    return std::string(table(TextDomain::Reports).find(key)->in(turkish_));
}

// The counterpart of kept for statuses: unless full Turkish is on, the wording comes from
// status_word and no table is read here. A plain "tr" translator therefore gives "GEÇTİ" from
// status but the text of status_word from this method, so the choice between the two matters
// wherever a status is printed.
std::string Translator::kept_status(Status status) const {
    // The this-> is needed: the parameter named status hides the method of the same name, and
    // without it the line would try to call an enum value and not compile.
    return all_ ? this->status(status) : status_word(status);
}

// Translates a method name that arrives as ready English text and not as a key. The label is
// mapped to a key, and kept then decides: with full Turkish "Gradient Similarity" becomes "Gradyan
// Benzerliği" by way of "pattern_method_gradient", otherwise the label comes back unchanged. The
// keys are rows of the report table, so tr has to be a Reports translator for this to work; one
// for Window finds none of them and returns the label as the default of kept.
std::string method_label(std::string_view label, const Translator& tr) {
    // The left column is compared with incoming labels, so its spelling is a contract with whoever
    // produces them: a label reworded there stops matching and stays English. The right column has
    // to name rows of kEntries; in each of the eight pairs the English text of that row equals the
    // label. Neither side is checked at compile time, so a change to one calls for a look at the
    // other.
    static constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
        {"DeltaEP2000%", "method_label_delta_e_percent"},
        {"CSI", "method_label_csi"},
        {"CSI2000", "method_label_csi2000"},
        {"Composite (All)", "method_label_composite_all"},
        {"Structural SSIM", "pattern_method_ssim"},
        {"Gradient Similarity", "pattern_method_gradient"},
        {"Phase Correlation", "pattern_method_phase"},
        {"Structural Match", "pattern_method_structural"}};
    // Whole labels are compared, so "CSI" does not catch "CSI2000" and the order of the pairs does
    // not matter. label goes along as the English text, which keeps the received spelling whenever
    // kept does not translate. Under full Turkish "CSI2000" gives "RBE2000", and "Composite (All)"
    // gives "Bileşik (Tümü)", whose bracket survives the gloss removal because of its "ü".
    for (const auto& [name, key] : kKeys)
        if (label == name) return tr.kept(key, label);
    // A label outside the list passes through in either language, so callers may hand in names
    // that have no translation, or text that is translated already.
    return std::string(label);
}

// Makes a printable title from a key, which text_of uses when the report table has no row for it.
// Underscores become blanks, and each word gets a capital first and small letters after it.
// "cal_new_row" gives "Cal New Row"; "RGB_values" gives "Rgb Values", so abbreviations lose their
// capitals; "lab_8bit" gives "Lab 8Bit", since the "b" follows a digit. This is no translation:
// the result is the same for English and Turkish.
std::string readable_key(std::string_view key) {
    std::string out;
    // Each byte of the key yields one byte of output, so the final size is known in advance and
    // the loop does not have to reallocate. An empty key gives an empty string.
    out.reserve(key.size());
    // A word starts at every letter that follows a non-letter (a blank, a digit, a sign), the way
    // title-casing judges it. Bytes of non-ASCII letters count as letters and keep their case.
    bool prev_letter = false;
    // Goes byte by byte, not character by character, so a Turkish letter takes two rounds. c is a
    // copy and can be rewritten in place without touching the key.
    for (char c : key) {
        // Done before the letter test, so that the next letter opens a word. Two underscores in a
        // row give two blanks, and one at either end leaves a blank there; nothing is merged or
        // trimmed.
        if (c == '_') c = ' ';
        // A high byte counts as a letter so that the plain letters after it stay within the word:
        // "çap_x" gives "çap X", while treating the bytes of "ç" as signs would give "çAp X". The
        // cast is needed because such a byte is negative where char is signed and would then fail
        // the comparison with 0x80.
        const bool letter = is_ascii_letter(c) || static_cast<unsigned char>(c) >= 0x80;
        // Only ASCII letters change case. Digits, blanks and signs have none, and altering a
        // single byte of a multi-byte letter would turn it into another character or into broken
        // UTF-8.
        if (is_ascii_letter(c)) {
            // Inside a word capitals are lowered, at its start small letters are raised; a letter
            // that already has the right case goes through as it is. The sums rely on both
            // alphabets being contiguous in ASCII: 'R' - 'A' + 'a' is 'r'. They are done in int,
            // hence the casts back to char.
            if (prev_letter)
                c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            else
                c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        }
        // Uses the finding made before the change of case, which holds after it just the same. It
        // has to be set for each byte, blanks and signs included, or the word after a blank would
        // not get its capital.
        prev_letter = letter;
        out.push_back(c);
    }
    return out;
}

// Sorts a colour difference into five bands and returns the sentence of the one it falls in. A
// band includes its lower limit and excludes its upper one: 0.99 is "excellent_match", 1.0 is
// "good_match", 2.0 is "marginal_match", 3.5 is "poor_match" and 5.0 is "no_match". The limits are
// fixed in this function and take no tolerance from the caller, so the sentence need not agree
// with a pass or fail judged by other limits.
std::string get_verdict_message(double delta_e, std::string_view lang) {
    // The starting value covers what the chain below does not catch: differences of 5.0 and above,
    // and NaN, for which each comparison is false. An undefined difference is thus reported with
    // the worst verdict and not with a good one.
    std::string_view key = "no_match";
    // The limits must rise from test to test, since each branch relies on the earlier ones having
    // failed: 2.7 fails at 1.0 and 2.0 and is caught by 3.5, which gives "marginal_match". A
    // higher limit moved to the front would swallow the bands below it. A negative value has no
    // test of its own and falls into this first band.
    if (delta_e < 1.0)
        key = "excellent_match";
    else if (delta_e < 2.0)
        key = "good_match";
    else if (delta_e < 3.5)
        key = "marginal_match";
    else if (delta_e < 5.0)
        key = "poor_match";
    // A temporary translator does the lookup, with its remaining constructor arguments left at
    // their defaults. The five keys used here are rows of kEntries, so a verdict added to the
    // chain needs a row there as well.
    return Translator(lang)(key);
}

// Lists the keys of one domain for code that walks a whole table. It hands out the table's own
// vector, so nothing is copied and the reference is good for as long as the table exists. A key
// written twice in an array would be listed twice here, although a lookup returns only the first
// of its rows.
const std::vector<std::string_view>& text_keys(TextDomain domain) {
    return table(domain).keys();
}

}  // namespace tintora::reports
